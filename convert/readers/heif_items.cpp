#include "convert/readers/heif_items.h"

#include "base/byte_order.h"

#include <algorithm>

namespace dropshrink {

namespace {

// The derivations libheif follows through their 'dimg' references.
bool IsDerived(uint32_t type) {
  return type == FourCc("grid") || type == FourCc("iovl") || type == FourCc("iden");
}

// Big-endian fields of 0 to 8 bytes, each checked against the end.
class Fields {
 public:
  Fields(const uint8_t* begin, const uint8_t* end) : at_(begin), end_(end) {}

  template <class T>
  bool Read(size_t bytes, T* value) {
    if (bytes > 8 || bytes > Left()) return false;
    *value = static_cast<T>(LoadBe(at_, bytes));
    at_ += bytes;
    return true;
  }
  bool Skip(size_t bytes) {
    if (bytes > Left()) return false;
    at_ += bytes;
    return true;
  }
  size_t Left() const { return static_cast<size_t>(end_ - at_); }
  const uint8_t* At() const { return at_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

struct Box {
  uint32_t type = 0;
  const uint8_t* body = nullptr;  // after the size and the type
  const uint8_t* end = nullptr;
};

// The box that starts at `at`; false when its header or its size does not
// fit before `end`.
bool BoxAt(const uint8_t* at, const uint8_t* end, Box* box) {
  Fields fields(at, end);
  uint64_t size = 0;
  size_t header = 8;
  if (!fields.Read(4, &size) || !fields.Read(4, &box->type)) return false;
  if (size == 1) {
    if (!fields.Read(8, &size)) return false;
    header = 16;
  } else if (size == 0) {
    size = static_cast<uint64_t>(end - at);
  }
  if (size < header || size > static_cast<uint64_t>(end - at)) return false;
  box->body = at + header;
  box->end = at + size;
  return true;
}

// The boxes one after another in [begin, end), for as long as they are
// whole; false when one is not.
template <class Visit>
bool ForEachBox(const uint8_t* begin, const uint8_t* end, Visit visit) {
  for (const uint8_t* at = begin; at < end;) {
    Box box;
    if (!BoxAt(at, end, &box)) return false;
    visit(box);
    at = box.end;
  }
  return true;
}

// A full box's version; its fields follow the version and the flags.
bool OpenFullBox(Fields* fields, uint32_t* version) {
  uint32_t flags = 0;
  return fields->Read(1, version) && fields->Read(3, &flags);
}

bool ReadItemTypes(const Box& iinf, std::map<uint32_t, HeifItem>* items) {
  Fields fields(iinf.body, iinf.end);
  uint32_t version = 0, count = 0;
  if (!OpenFullBox(&fields, &version) || !fields.Read(version == 0 ? 2 : 4, &count)) return false;
  // Every infe box counts, whatever the count says, and the first for an
  // item stands, as in libheif.
  bool whole = true;
  const bool boxes = ForEachBox(fields.At(), iinf.end, [&](const Box& infe) {
    if (infe.type != FourCc("infe")) return;
    Fields entry(infe.body, infe.end);
    uint32_t entryVersion = 0, id = 0, protection = 0, type = 0;
    if (!OpenFullBox(&entry, &entryVersion)) {
      whole = false;
      return;
    }
    if (entryVersion < 2) {
      // No item type in these versions.
      if (!entry.Read(2, &id)) whole = false;
    } else if (!entry.Read(entryVersion == 2 ? 2 : 4, &id) || !entry.Read(2, &protection) ||
               !entry.Read(4, &type)) {
      whole = false;
    }
    if (whole && items->find(id) == items->end()) (*items)[id].type = type;
  });
  return boxes && whole;
}

bool ReadDerivations(const Box& iref, std::map<uint32_t, HeifItem>* items) {
  Fields fields(iref.body, iref.end);
  uint32_t version = 0;
  if (!OpenFullBox(&fields, &version)) return false;
  const size_t idBytes = version == 0 ? 2 : 4;
  bool whole = true;
  std::map<uint32_t, bool> seen;
  const bool boxes = ForEachBox(fields.At(), iref.end, [&](const Box& reference) {
    Fields entry(reference.body, reference.end);
    uint32_t from = 0, count = 0;
    if (!entry.Read(idBytes, &from) || !entry.Read(2, &count)) {
      whole = false;
      return;
    }
    std::vector<uint32_t> to;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = 0;
      if (!entry.Read(idBytes, &id)) {
        whole = false;
        return;
      }
      to.push_back(id);
    }
    // libheif takes an item's first 'dimg' reference and no other.
    if (reference.type != FourCc("dimg") || seen[from]) return;
    seen[from] = true;
    auto item = items->find(from);
    if (item != items->end()) item->second.inputs = std::move(to);
  });
  return boxes && whole;
}

struct Location {
  uint32_t method = 0;
  uint64_t baseOffset = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length
};

// libheif's own limits on the iloc box, which it has checked already: the
// reading here stays as short as libheif's.
constexpr uint32_t kMostLocations = 20000;
constexpr uint32_t kMostExtents = 32;

// The locations of the derived items, the first entry of each.
bool ReadLocations(const Box& iloc, const std::map<uint32_t, HeifItem>& items,
                   std::map<uint32_t, Location>* locations) {
  Fields fields(iloc.body, iloc.end);
  uint32_t version = 0, sizes = 0, count = 0;
  if (!OpenFullBox(&fields, &version) || !fields.Read(2, &sizes) ||
      !fields.Read(version < 2 ? 2 : 4, &count) || count > kMostLocations)
    return false;
  const size_t offsetSize = sizes >> 12 & 0xF;
  const size_t lengthSize = sizes >> 8 & 0xF;
  const size_t baseOffsetSize = sizes >> 4 & 0xF;
  // libheif reads the index size only from version 2 on.
  const size_t indexSize = version > 1 ? (sizes & 0xF) : 0;
  auto fieldSize = [](size_t size) { return size == 4 || size == 8 ? size : 0; };
  for (uint32_t i = 0; i < count; ++i) {
    Location location;
    uint32_t id = 0, reference = 0, extentCount = 0;
    if (!fields.Read(version < 2 ? 2 : 4, &id)) return false;
    if (version >= 1) {
      uint32_t method = 0;
      if (!fields.Read(2, &method)) return false;
      location.method = method & 0xF;
    }
    if (!fields.Read(2, &reference) ||
        !fields.Read(fieldSize(baseOffsetSize), &location.baseOffset) ||
        !fields.Read(2, &extentCount) || extentCount > kMostExtents)
      return false;
    for (uint32_t e = 0; e < extentCount; ++e) {
      uint64_t index = 0, offset = 0, length = 0;
      if (!fields.Read(fieldSize(indexSize), &index) ||
          !fields.Read(fieldSize(offsetSize), &offset) ||
          !fields.Read(fieldSize(lengthSize), &length))
        return false;
      location.extents.emplace_back(offset, length);
    }
    auto item = items.find(id);
    if (item != items.end() && IsDerived(item->second.type) && !locations->count(id))
      (*locations)[id] = std::move(location);
  }
  return true;
}

// The first `count` bytes of an item's data, from the file or the idat box;
// fewer when they are not there, as libheif then cannot read them either.
std::vector<uint8_t> ItemStart(const uint8_t* data, size_t size, const Box* idat,
                               const Location& location, size_t count) {
  std::vector<uint8_t> bytes;
  const uint8_t* begin = location.method == 0 ? data : idat ? idat->body : nullptr;
  const uint8_t* end = location.method == 0 ? data + size : idat ? idat->end : nullptr;
  if (!begin || location.method > 1) return bytes;
  for (const auto& extent : location.extents) {
    const uint64_t available = static_cast<uint64_t>(end - begin);
    const uint64_t offset = extent.first;
    if (location.baseOffset > available || offset > available - location.baseOffset ||
        extent.second > available - location.baseOffset - offset)
      return bytes;
    const uint8_t* from = begin + location.baseOffset + offset;
    const size_t take =
        static_cast<size_t>(std::min<uint64_t>(extent.second, count - bytes.size()));
    bytes.insert(bytes.end(), from, from + take);
    if (bytes.size() == count) break;
  }
  return bytes;
}

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  return static_cast<uint32_t>(LoadBe(bytes.data() + at, count));
}

// The canvas a grid or overlay describes, as libheif reads it: a grid has
// version, flags, rows and columns before it; an overlay version, flags
// and four 16-bit fill values. Flag 1 makes the sizes 32-bit.
void ReadCanvas(const std::vector<uint8_t>& description, HeifItem* item) {
  if (description.size() < 2) return;
  const size_t field = description[1] & 1 ? 4 : 2;
  const size_t at = item->type == FourCc("grid") ? 4 : 10;
  if (description.size() < at + 2 * field) return;
  item->canvasWidth = BigEndian(description, at, field);
  item->canvasHeight = BigEndian(description, at + field, field);
}

}  // namespace

bool ReadHeifItems(const uint8_t* data, size_t size, HeifItems* out) {
  *out = HeifItems();
  // libheif stops at the first top-level box that is not whole, and the
  // last meta box before it is the one it reads.
  Box meta;
  bool haveMeta = false;
  ForEachBox(data, data + size, [&](const Box& box) {
    if (box.type != FourCc("meta")) return;
    meta = box;
    haveMeta = true;
  });
  if (!haveMeta) return false;
  Fields metaFields(meta.body, meta.end);
  uint32_t version = 0;
  if (!OpenFullBox(&metaFields, &version)) return false;
  // The first box of each type counts.
  Box pitm, iinf, iref, iloc, idat;
  bool have[5] = {};
  if (!ForEachBox(metaFields.At(), meta.end, [&](const Box& box) {
        const uint32_t types[] = {FourCc("pitm"), FourCc("iinf"), FourCc("iref"), FourCc("iloc"),
                                  FourCc("idat")};
        Box* boxes[] = {&pitm, &iinf, &iref, &iloc, &idat};
        for (int i = 0; i < 5; ++i) {
          if (box.type != types[i] || have[i]) continue;
          *boxes[i] = box;
          have[i] = true;
        }
      }))
    return false;
  if (!have[0] || !have[1] || !have[3]) return false;
  Fields pitmFields(pitm.body, pitm.end);
  uint32_t pitmVersion = 0;
  if (!OpenFullBox(&pitmFields, &pitmVersion) ||
      !pitmFields.Read(pitmVersion == 0 ? 2 : 4, &out->primary))
    return false;
  if (!ReadItemTypes(iinf, &out->items)) return false;
  if (have[2] && !ReadDerivations(iref, &out->items)) return false;
  std::map<uint32_t, Location> locations;
  if (!ReadLocations(iloc, out->items, &locations)) return false;
  for (const auto& location : locations) {
    HeifItem& item = out->items[location.first];
    if (item.type == FourCc("iden")) continue;
    ReadCanvas(ItemStart(data, size, have[4] ? &idat : nullptr, location.second, 16), &item);
  }
  return true;
}

HeifDerivation WalkDerivation(const HeifItems& items) {
  HeifDerivation result;
  // Depth first from the primary image, the path kept on a stack of
  // (item, next input); an input already on the path closes a loop, which
  // libheif 1.15 would follow until its stack ran out.
  enum class Mark { kNone, kOnPath, kDone };
  std::map<uint32_t, Mark> marks;
  std::vector<std::pair<uint32_t, size_t>> path;
  auto derived = [&](uint32_t id) -> const HeifItem* {
    auto item = items.items.find(id);
    return item != items.items.end() && IsDerived(item->second.type) ? &item->second : nullptr;
  };
  auto enter = [&](uint32_t id) {
    const HeifItem* item = derived(id);
    if (!item) return true;
    std::vector<uint32_t> inputs = item->inputs;
    std::sort(inputs.begin(), inputs.end());
    // A reference names each item at most once (ISO/IEC 14496-12, 8.11.12):
    // a grid that repeats a tile decodes it again for each place, however
    // few bytes it is.
    if (std::adjacent_find(inputs.begin(), inputs.end()) != inputs.end()) {
      result.damage = item->type == FourCc("grid")
                          ? "its grid names one tile more than once"
                          : "a derived picture names one of its inputs more than once";
      return false;
    }
    if (uint64_t{item->canvasWidth} * item->canvasHeight >
        uint64_t{result.canvasWidth} * result.canvasHeight) {
      result.canvasWidth = item->canvasWidth;
      result.canvasHeight = item->canvasHeight;
    }
    marks[id] = Mark::kOnPath;
    path.emplace_back(id, 0);
    return true;
  };
  if (!enter(items.primary)) return result;
  while (!path.empty()) {
    const uint32_t id = path.back().first;
    const std::vector<uint32_t>& inputs = items.items.at(id).inputs;
    if (path.back().second == inputs.size()) {
      marks[id] = Mark::kDone;
      path.pop_back();
      continue;
    }
    const uint32_t input = inputs[path.back().second++];
    const Mark mark = marks[input];
    if (mark == Mark::kOnPath) {
      result.damage = input == id ? "its picture is built from itself"
                                  : "its pictures are built from one another in a loop";
      return result;
    }
    if (mark == Mark::kNone && !enter(input)) return result;
  }
  return result;
}

}  // namespace dropshrink
