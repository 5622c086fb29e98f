// What an ICC profile's curves and tables would cost Little CMS, measured
// from the profile's bytes before Little CMS reads any of them.
//
// A profile's size says little about that cost: a multiProcessElements tag
// lists its elements by offset, so a chain of 50,000 matrices may all point
// at the same 60 bytes, and Little CMS then reads 50,000 stages (each
// insertion walks the whole chain) and runs every colour it samples
// through all of them. A profile of 400 kB, which a PNG carries in 1.4 kB,
// kept it busy for minutes. Lookup tables whose grid a few bytes declare
// are allocated before their data is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dropshrink {

// The cost of the dearest of a profile's pipelines: every tag of a type
// Little CMS makes curves or a pipeline of (curves, lut8, lut16, lutAtoB,
// lutBtoA, multiProcessElements; the A2Bn, B2An, D2Bn, B2Dn, gamut and
// preview tags and the tone reproduction curves), each part counted as
// Little CMS builds it, every time it reads it.
struct ProfileCost {
  // Work per colour, in multiply-adds: a stage's own work (a matrix its
  // products; a lookup table's interpolation, for each output the 2^n
  // corners of its cell at most, n its inputs) plus kStageSteps for
  // handing the colour on, and kCurveSteps per curve (a power function,
  // plus one step per segment it may search past).
  uint64_t steps = 0;
  // Table entries Little CMS allocates and fills: lookup table nodes times
  // outputs, curve entries, and the 4096 entries Little CMS tabulates any
  // curve given by a formula into.
  uint64_t entries = 0;
};

// Measured on Little CMS 2.14: handing a colour on to the next stage costs
// about what a 3 x 3 matrix with offsets (12 multiply-adds) does, so a
// chain of 1 x 1 matrices is hardly cheaper than one of 3 x 3 ones; a curve
// given by a power function costs a little more than such a stage.
constexpr uint64_t kStageSteps = 16;
constexpr uint64_t kCurveSteps = 16;

// Real profiles need far less. Of those we measured (colord's,
// Ghostscript's, icc-profiles-free's, Little CMS's and libjpeg-turbo's test
// profiles, 63 distinct files) the dearest pipeline is Little CMS's v4 RGB
// test profile's lutAtoB tag, at 260 steps; the CMYK ones' lut8 and lut16
// tags take 217, matrix profiles 16 (one curve); a v4 CMYK lutAtoB tag
// with all five elements would take 300. 2048 leaves eight times the
// dearest. Within it nothing kept Little CMS busier than half a second
// (two 8-input tables, on a loaded machine where real CMYK profiles take
// 0.1 to 0.2 s); the chains above took minutes. The largest real table is
// a CMYK profile's 17^4 nodes of 3 outputs (254,140 entries with its
// curves, Little CMS's TestCLT.icc); 4M entries is 16 times that, at most
// 16 MB of floats.
constexpr uint64_t kMostProfileSteps = 2048;
constexpr uint64_t kMostProfileEntries = 4u << 20;

// The cost of the dearest pipeline on each count. False when a curve or
// table that Little CMS would read does not lie inside the profile or is of
// a kind it refuses; measuring stops, with the cost so far, once the cost
// is over the budget.
bool MeasureProfile(const uint8_t* profile, size_t size, ProfileCost* cost);

// True when the profile can be measured and its cost is within
// kMostProfileSteps and kMostProfileEntries.
bool ProfileWithinBudget(const uint8_t* profile, size_t size);

}  // namespace dropshrink
