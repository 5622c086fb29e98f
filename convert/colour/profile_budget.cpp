#include "convert/colour/profile_budget.h"

#include "base/byte_order.h"

#include <algorithm>

namespace dropshrink {

namespace {

// Little CMS reads at most this many tags and refuses a profile with more.
constexpr uint32_t kMostTags = 100;
// Channels of a pipeline or a stage: Little CMS refuses 16 and more.
constexpr uint32_t kMostChannels = 15;
// The entries Little CMS tabulates a curve given by a formula into.
constexpr uint64_t kFormulaCurveEntries = 4096;


// The cost of one pipeline as it is read.
struct Tally {
  uint64_t steps = 0;
  uint64_t entries = 0;
  bool Over() const { return steps > kMostProfileSteps || entries > kMostProfileEntries; }
};

uint64_t Aligned(uint64_t offset) { return (offset + 3) & ~uint64_t{3}; }

// The nodes of a grid of `inputs` dimensions whose points per dimension
// are the bytes at `at`; 0 when a dimension has fewer than two points,
// which Little CMS refuses, or when the grid has more nodes than the
// profile has bytes, so its data cannot be there.
uint64_t GridNodes(const ByteReader& b, uint64_t at, uint32_t inputs) {
  uint64_t nodes = 1;
  for (uint32_t i = 0; i < inputs; ++i) {
    const uint8_t points = b.U8(at + i);
    if (points < 2) return 0;
    nodes *= points;
    if (nodes > b.Size()) return 0;
  }
  return nodes;
}

// A lookup table's interpolation: each output from the corners of its cell.
void AddTable(Tally& t, uint32_t inputs, uint32_t outputs, uint64_t nodes) {
  t.steps += kStageSteps + (uint64_t{outputs} << inputs);
  t.entries += nodes * outputs;
}

// A 'curv' or 'para' curve at `at`, as lutAtoB and lutBtoA tags embed
// them and the tone reproduction tags hold them: its length, 0 when it is
// not one or does not fit.
uint64_t Curve(const ByteReader& b, uint64_t at, Tally& t) {
  if (!b.Holds(at, 12)) return 0;
  const uint32_t type = b.U32(at);
  uint64_t length = 0;
  uint64_t entries = kFormulaCurveEntries;
  if (type == FourCc("curv")) {
    const uint32_t count = b.U32(at + 8);
    length = 12 + 2 * uint64_t{count};
    if (count > 1) entries = count;
  } else if (type == FourCc("para")) {
    static const uint8_t kParameters[] = {1, 3, 4, 5, 7};
    const uint16_t function = b.U16(at + 8);
    if (function >= sizeof kParameters) return 0;
    length = 12 + 4 * uint64_t{kParameters[function]};
  }
  if (length == 0 || !b.Holds(at, length)) return 0;
  t.steps += kCurveSteps;
  t.entries += entries;
  return length;
}

// `count` curves one after another from `at`, each at a four-byte
// boundary: one stage.
bool Curves(const ByteReader& b, uint64_t at, uint32_t count, Tally& t) {
  t.steps += kStageSteps;
  for (uint32_t i = 0; i < count && !t.Over(); ++i) {
    const uint64_t length = Curve(b, at, t);
    if (length == 0) return false;
    at = Aligned(at + length);
  }
  return true;
}

// lut8Type and lut16Type: a matrix for three inputs, input curves, a
// table, output curves. Little CMS takes one channel more here than
// elsewhere.
bool Lut(const ByteReader& b, uint64_t tag, bool wide, Tally& t) {
  if (!b.Holds(tag, 52)) return false;
  const uint32_t inputs = b.U8(tag + 8), outputs = b.U8(tag + 9), points = b.U8(tag + 10);
  if (inputs == 0 || inputs > kMostChannels + 1 || outputs == 0 || outputs > kMostChannels + 1 ||
      points == 1)
    return false;
  const uint64_t inputEntries = wide ? b.U16(tag + 48) : 256;
  const uint64_t outputEntries = wide ? b.U16(tag + 50) : 256;
  uint64_t nodes = 0;
  if (points > 0) {
    nodes = 1;
    for (uint32_t i = 0; i < inputs && nodes <= b.Size(); ++i) nodes *= points;
  }
  const uint64_t sampleBytes = wide ? 2 : 1;
  const uint64_t tables = inputs * inputEntries + outputs * outputEntries;
  if (nodes > b.Size() || !b.Holds(tag + (wide ? 52 : 48), (tables + nodes * outputs) * sampleBytes))
    return false;
  if (inputs == 3) t.steps += kStageSteps + 9;
  if (inputEntries > 0) t.steps += kStageSteps + inputs * kCurveSteps;
  if (nodes > 0) AddTable(t, inputs, outputs, nodes);
  if (outputEntries > 0) t.steps += kStageSteps + outputs * kCurveSteps;
  t.entries += tables;
  return true;
}

// The table of a lutAtoB or lutBtoA tag: 16 grid bytes, the precision in
// bytes, then the nodes.
bool Clut(const ByteReader& b, uint64_t at, uint32_t inputs, uint32_t outputs, Tally& t) {
  if (!b.Holds(at, 20)) return false;
  const uint64_t nodes = GridNodes(b, at, inputs);
  const uint8_t precision = b.U8(at + 16);
  if (nodes == 0 || (precision != 1 && precision != 2) ||
      !b.Holds(at + 20, nodes * outputs * precision))
    return false;
  AddTable(t, inputs, outputs, nodes);
  return true;
}

// lutAtoBType and lutBtoAType: up to five elements, each at an offset of
// its own (0 for none), taken in the order the type gives them.
bool LutAB(const ByteReader& b, uint64_t tag, bool aToB, Tally& t) {
  if (!b.Holds(tag, 32)) return false;
  const uint32_t inputs = b.U8(tag + 8), outputs = b.U8(tag + 9);
  if (inputs == 0 || inputs > kMostChannels || outputs == 0 || outputs > kMostChannels)
    return false;
  const uint32_t offsetB = b.U32(tag + 12), offsetMatrix = b.U32(tag + 16),
                 offsetM = b.U32(tag + 20), offsetClut = b.U32(tag + 24), offsetA = b.U32(tag + 28);
  // A curves on the device side, B curves on the PCS side; M curves and
  // the matrix on the PCS side of the table.
  const uint32_t device = aToB ? inputs : outputs, pcs = aToB ? outputs : inputs;
  if (offsetA != 0 && !Curves(b, tag + offsetA, device, t)) return false;
  if (offsetClut != 0 && !Clut(b, tag + offsetClut, inputs, outputs, t)) return false;
  if (offsetM != 0 && !Curves(b, tag + offsetM, pcs, t)) return false;
  if (offsetMatrix != 0) {
    if (!b.Holds(tag + offsetMatrix, 48)) return false;
    t.steps += kStageSteps + 12;
    t.entries += 12;
  }
  if (offsetB != 0 && !Curves(b, tag + offsetB, pcs, t)) return false;
  return true;
}

// A segmented curve ('curf') of a curve set element: formula segments and
// sampled ones, the right one found by walking the segments.
bool SegmentedCurve(const ByteReader& b, uint64_t at, Tally& t) {
  if (!b.Holds(at, 12) || b.U32(at) != FourCc("curf")) return false;
  const uint32_t segments = b.U16(at + 8);
  if (segments == 0) return false;
  t.steps += kCurveSteps + segments;
  t.entries += kFormulaCurveEntries;
  uint64_t segment = at + 12 + 4 * uint64_t{segments - 1};
  for (uint32_t i = 0; i < segments && !t.Over(); ++i) {
    if (!b.Holds(segment, 12)) return false;
    const uint32_t type = b.U32(segment);
    uint64_t length = 0;
    if (type == FourCc("parf")) {
      static const uint8_t kParameters[] = {4, 5, 5};
      const uint16_t function = b.U16(segment + 8);
      if (function >= sizeof kParameters) return false;
      length = 12 + 4 * uint64_t{kParameters[function]};
    } else if (type == FourCc("samf")) {
      const uint32_t count = b.U32(segment + 8);
      length = 12 + 4 * uint64_t{count};
      t.entries += count;
    } else {
      return false;
    }
    if (!b.Holds(segment, length)) return false;
    segment += length;
  }
  return true;
}

// Elements of a multiProcessElements tag. The positions of an element
// (and of a curve set's curves) are offsets, which may all repeat one:
// each is counted every time it is listed, as Little CMS reads it.
bool Element(const ByteReader& b, uint64_t at, Tally& t) {
  if (!b.Holds(at, 12)) return false;
  const uint32_t type = b.U32(at);
  const uint32_t inputs = b.U16(at + 8), outputs = b.U16(at + 10);
  if (type == FourCc("bACS") || type == FourCc("eACS")) {
    // Skipped by Little CMS, but each still a read.
    t.steps += 1;
    return true;
  }
  if (type == FourCc("cvst")) {
    if (inputs != outputs || !b.Holds(at + 12, 8 * uint64_t{inputs})) return false;
    t.steps += kStageSteps;
    for (uint32_t i = 0; i < inputs && !t.Over(); ++i) {
      if (!SegmentedCurve(b, at + b.U32(at + 12 + 8 * i), t)) return false;
    }
    return true;
  }
  if (type == FourCc("matf")) {
    const uint64_t values = uint64_t{inputs} * outputs + outputs;
    if (inputs > kMostChannels || outputs > kMostChannels || !b.Holds(at + 12, 4 * values))
      return false;
    t.steps += kStageSteps + values;
    t.entries += values;
    return true;
  }
  if (type == FourCc("clut")) {
    if (inputs == 0 || inputs > kMostChannels || outputs == 0 || outputs > kMostChannels ||
        !b.Holds(at + 12, 16))
      return false;
    const uint64_t nodes = GridNodes(b, at + 12, inputs);
    if (nodes == 0 || !b.Holds(at + 28, 4 * nodes * outputs)) return false;
    AddTable(t, inputs, outputs, nodes);
    return true;
  }
  return false;
}

bool MultiProcess(const ByteReader& b, uint64_t tag, Tally& t) {
  if (!b.Holds(tag, 16)) return false;
  const uint32_t inputs = b.U16(tag + 8), outputs = b.U16(tag + 10);
  const uint32_t count = b.U32(tag + 12);
  if (inputs == 0 || inputs > kMostChannels || outputs == 0 || outputs > kMostChannels ||
      !b.Holds(tag + 16, 8 * uint64_t{count}))
    return false;
  for (uint32_t i = 0; i < count && !t.Over(); ++i) {
    if (!Element(b, tag + b.U32(tag + 16 + 8 * uint64_t{i}), t)) return false;
  }
  return true;
}

// One tag: false when it is of a kind that is costed and does not fit.
bool MeasureTag(const ByteReader& b, uint64_t tag, Tally& t) {
  const uint32_t type = b.U32(tag);
  if (type == FourCc("curv") || type == FourCc("para")) return Curve(b, tag, t) != 0;
  if (type == FourCc("mft1") || type == FourCc("mft2"))
    return Lut(b, tag, type == FourCc("mft2"), t);
  if (type == FourCc("mAB ") || type == FourCc("mBA "))
    return LutAB(b, tag, type == FourCc("mAB "), t);
  if (type == FourCc("mpet")) return MultiProcess(b, tag, t);
  return true;
}

}  // namespace

bool MeasureProfile(const uint8_t* profile, size_t size, ProfileCost* cost) {
  *cost = ProfileCost();
  const ByteReader b(profile, size, true);
  if (!b.Holds(0, 132)) return false;
  const uint32_t tags = b.U32(128);
  if (tags > kMostTags || !b.Holds(132, 12 * uint64_t{tags})) return false;
  // Little CMS skips a tag that does not end within the size the header
  // gives (or the data, when that is shorter).
  const uint64_t end = std::min<uint64_t>(b.U32(0), size);
  for (uint32_t i = 0; i < tags; ++i) {
    const uint64_t entry = 132 + 12 * uint64_t{i};
    const uint64_t offset = b.U32(entry + 4), length = b.U32(entry + 8);
    if (length < 8 || offset + length > end) continue;
    Tally t;
    const bool fits = MeasureTag(b, offset, t);
    cost->steps = std::max(cost->steps, t.steps);
    cost->entries = std::max(cost->entries, t.entries);
    if (!fits) return false;
    if (t.Over()) return true;
  }
  return true;
}

bool ProfileWithinBudget(const uint8_t* profile, size_t size) {
  ProfileCost cost;
  return MeasureProfile(profile, size, &cost) && cost.steps <= kMostProfileSteps &&
         cost.entries <= kMostProfileEntries;
}

}  // namespace dropshrink
