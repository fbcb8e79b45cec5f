/*
 * Makes, writes, reads and simplifies the operations that test sequences consist of. One table
 * ties each kind to its text name and its Op members, and formatting, parsing and simplifying walk
 * that table. Generation draws a host profile, creates and opens the profile's slots, then adds
 * operations one at a time, with a guess about each slot steering the values. These choices come
 * from one Random, so the order of the draws decides what a seed or a fuzzer's input means.
 * Separate helpers turn an operation's numbers into samples and buffer positions.
 */
#include "verification/model/operations.h"

#include <climits>
#include <cstring>
#include <sstream>

#include "host/se_boundary.h"
#include "verification/model/reference_transfer.h"

namespace qvmodel {

namespace {

// A pointer to member lets the same entry read a field for formatting and write it for parsing or
// simplifying. The member has to be an int32_t, so floats are held in Op as their bits.
struct Field {
  const char* name;
  int32_t Op::*member;
};

struct KindInfo {
  const char* name;
  std::vector<Field> fields;
};

// An entry's position is its OpKind value: "create" is entry 0 and "properties" entry 9. A new
// kind needs its entry at the matching position, or lines get another kind's name and fields. A
// member missing from its kind's list is neither written nor read back, so a saved sequence would
// replay with the default in its place.
const std::vector<KindInfo>& kinds() {
  static const std::vector<KindInfo> table = {
      {"create", {{"slot", &Op::slot}, {"index", &Op::index}, {"type", &Op::type},
                  {"callback", &Op::callback}, {"handle", &Op::handle}}},
      {"close", {{"slot", &Op::slot}}},
      {"open", {{"slot", &Op::slot}, {"pins", &Op::pins}}},
      {"dispatch", {{"slot", &Op::slot}, {"opcode", &Op::opcode}, {"index", &Op::index},
                    {"value", &Op::value}, {"ptr", &Op::ptr}, {"opt", &Op::opt}}},
      {"event", {{"slot", &Op::slot}, {"time", &Op::time}, {"type", &Op::type2},
                 {"valueA", &Op::valueA}, {"valueB", &Op::valueB}, {"valueC", &Op::valueC},
                 {"reserved", &Op::reserved}}},
      {"process", {{"slot", &Op::slot}, {"offset", &Op::offset}, {"frames", &Op::frames}}},
      {"assign", {{"slot", &Op::slot}, {"in", &Op::inBuffer}, {"inShift", &Op::inShift},
                  {"clip", &Op::clipBuffer}, {"clipShift", &Op::clipShift},
                  {"out", &Op::outBuffer}, {"outShift", &Op::outShift}}},
      {"fill", {{"buffer", &Op::buffer}, {"pattern", &Op::pattern}, {"value", &Op::value},
                {"seed", &Op::seed}}},
      {"clock", {{"slot", &Op::slot}, {"clock", &Op::clock}, {"step", &Op::step},
                 {"readPos", &Op::readPos}}},
      {"properties", {{"index", &Op::index}}},
  };
  return table;
}

// The generator's choices, from a seeded engine of our own (so that a seed means the same
// sequence with every library) or from a fuzzer's bytes (one byte per small choice, four per
// word, zeros once they run out), so that a mutated byte changes one choice.
class Random {
 public:
  // The standard fixes the output of std::mt19937 but not that of its distributions, which is why
  // below() reduces the raw bits itself.
  explicit Random(uint32_t seed) : engine_(seed) {}
  Random(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size), fromBytes_(true) {}
  uint32_t bits() {
    if (!fromBytes_) return static_cast<uint32_t>(engine_());
    uint32_t value = 0;
    // The first byte ends up most significant: bytes 1, 2, 3, 4 give 0x01020304.
    for (int32_t i = 0; i < 4; ++i) value = value << 8 | nextByte();
    return value;
  }
  int32_t word() { return static_cast<int32_t>(bits()); }
  // 0 to n - 1.
  int32_t below(int32_t n) {
    // A single byte covers ranges up to 256: byte 130 makes below(100) answer 30. Larger ranges
    // take four bytes. n must be above 0, as it is the divisor.
    if (fromBytes_ && n <= 256) return nextByte() % n;
    return static_cast<int32_t>(bits() % static_cast<uint32_t>(n));
  }
  // Once a fuzzer's bytes have run out, each draw is 0, so any percentage above 0 comes out true.
  bool chance(int32_t percent) { return below(100) < percent; }
  template <size_t N>
  int32_t pick(const int32_t (&values)[N]) {
    return values[below(static_cast<int32_t>(N))];
  }
  // A seeded source never runs out; there the length alone ends a sequence.
  bool exhausted() const { return fromBytes_ && position_ >= size_; }

 private:
  uint32_t nextByte() { return position_ < size_ ? bytes_[position_++] : 0u; }

  std::mt19937 engine_;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool fromBytes_ = false;
};

// An index out of range, which a hand-written line may hold, becomes 0 and not the nearest buffer:
// 9 gives 0, not 3.
int32_t clampBuffer(int32_t buffer) { return buffer >= 0 && buffer < kPoolBuffers ? buffer : 0; }

int32_t clampShift(int32_t shift) { return shift >= 0 && shift <= kMaxShift ? shift : 0; }

// What a host puts into a status event, a block size or a pin count: the ordinary values most of
// the time, the extremes now and then.
const int32_t kStatuses[] = {0, 0, 1, 1, 2, 2, 3, 7, -1, INT32_MIN, INT32_MAX};
// 1024 and 256 are larger than the longest block, so their countdown takes several blocks; 0 and
// the negative sizes are used up by the first block.
const int32_t kBlockSizes[] = {1024, 256, 100, 64, 17, 5, 1, 0, -5, INT32_MIN, INT32_MAX};
// Counts from 2^29 up cannot be allocated for pins of 8 bytes or more on a 32-bit target.
const int32_t kPinCounts[] = {3, 3, 3, 3, 3, 4, 5, 17, 2, 1, 0, -1, INT32_MIN, 1 << 29,
                              INT32_MAX};
// Mostly lengths at and beside powers of two, where a kernel's main loop and its remainder meet,
// up to the longest block that fits at any shift.
const int32_t kFrames[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 128,
                           kUsableFrames};
// A repeated value is drawn more often: 3 holds three of the 24 places, so it comes up about one
// time in eight.
const int32_t kOtherOpcodes[] = {2, 3, 3, 3, 4, 5, 6, 6, 6, 7, 8, 9, 10, 11, 12, 13, 13, 14,
                                 15, 22, 255, -1, INT32_MIN, INT32_MAX};
const int32_t kEventTypes[] = {1, 3, 6, -1, INT32_MIN, INT32_MAX, 0x10000};

int32_t pinIndex(Random& random, int32_t pinCount) {
  if (random.chance(75)) return random.below(3);
  // Around the count the host gave, wrapping like the 32-bit words they are.
  const auto count = static_cast<uint32_t>(pinCount);
  // With a count of 3 the last entries are 2, 3 and 4: the last pin, the first index past it and
  // one further. Unsigned arithmetic keeps INT32_MIN - 1 and INT32_MAX + 1 defined.
  const int32_t odd[] = {3, 4, -1, INT32_MIN, INT32_MAX, static_cast<int32_t>(count - 1u),
                         pinCount, static_cast<int32_t>(count + 1u)};
  return random.pick(odd);
}

// What the host of one sequence is like: how many instances it works with, and how often it
// sends events, processes blocks or changes its buffers. Sequences differ, so that long steady
// stretches that run into the sleep request occur as well as event storms.
struct Profile {
  int32_t slots;
  // Indexed by OpKind; only the proportions matter, as pickKind() divides by their sum.
  int32_t weights[static_cast<int32_t>(OpKind::kCount)];
};

// Draws the slot count and then one weight per kind, both bounds included. Each lower bound is at
// least 1, so no kind is ruled out and the total is never 0. The upper bounds add up to 128, which
// keeps pickKind() at one byte per choice for a fuzzer's input. Reordering these draws would
// change the sequence behind each seed.
Profile makeProfile(Random& random) {
  Profile profile{};
  const int32_t slotChoices[] = {1, 1, 2, 2, 3, kSlots};
  profile.slots = random.pick(slotChoices);
  auto weight = [&](OpKind kind, int32_t low, int32_t high) {
    profile.weights[static_cast<int32_t>(kind)] = low + random.below(high - low + 1);
  };
  weight(OpKind::kProcess, 15, 50);
  weight(OpKind::kEvent, 3, 30);
  weight(OpKind::kFill, 3, 12);
  weight(OpKind::kHostClock, 1, 6);
  weight(OpKind::kAssign, 1, 5);
  weight(OpKind::kDispatch, 4, 14);
  weight(OpKind::kOpen, 1, 4);
  weight(OpKind::kCreate, 1, 3);
  weight(OpKind::kClose, 1, 2);
  weight(OpKind::kProperties, 1, 2);
  return profile;
}

// Walks the weights until the roll is used up. With weights 2 for kCreate and 1 for kClose, a roll
// of 2 drops to 0 after the first and to -1 after the second, so kClose is chosen. The roll is
// below the total, so the loop finds a kind and the last return only completes the function.
OpKind pickKind(Random& random, const Profile& profile) {
  int32_t total = 0;
  for (int32_t weight : profile.weights) total += weight;
  int32_t roll = random.below(total);
  for (int32_t kind = 0; kind < static_cast<int32_t>(OpKind::kCount); ++kind) {
    roll -= profile.weights[kind];
    if (roll < 0) return static_cast<OpKind>(kind);
  }
  return OpKind::kProcess;
}

// What the generator remembers of each slot, to aim its values.
struct SlotGuess {
  // Only a guess for choosing values: if it is wrong, the operation is still valid, merely less
  // well aimed.
  bool alive = false;
  int32_t pinCount = 3;
  int32_t blockSize = 1024;
};

// Picks a kind and a slot, corrects the kind to suit the slot's guessed state, then draws the
// fields of that kind; the others keep their defaults. The guess is updated along the way, so that
// later operations can aim at the pin count and block size chosen here.
Op generateOne(Random& random, const Profile& profile, SlotGuess guesses[kSlots]) {
  Op op;
  op.kind = pickKind(random, profile);
  op.slot = random.below(profile.slots);
  SlotGuess& guess = guesses[op.slot];
  // An empty slot mostly gets a new instance; a creation into a taken one would do nothing.
  if (!guess.alive ? random.chance(60) : op.kind == OpKind::kCreate) {
    op.kind = guess.alive ? OpKind::kProcess : OpKind::kCreate;
  }
  switch (op.kind) {
    case OpKind::kProcess:
      if (random.chance(6)) {
        // Nothing to read or write: any offset at all is the host's to pass.
        const int32_t counts[] = {0, 0, -1, -256, INT32_MIN};
        op.frames = random.pick(counts);
        op.offset = random.chance(50) ? random.below(kUsableFrames) : random.word();
        break;
      }
      // An evaluation that stops streaming sets the countdown to the block size, so with a size of
      // 64 a single block of 64 frames brings it to exactly 0. Sizes that do not fit a buffer are
      // left out.
      if (random.chance(15) && guess.blockSize > 0 && guess.blockSize <= kUsableFrames) {
        op.frames = guess.blockSize;  // the block that uses the countdown up exactly
      } else {
        op.frames = random.chance(50) ? random.pick(kFrames) : 1 + random.below(kUsableFrames);
      }
      // Keeps the whole block within the usable frames: 100 frames allow offsets 0 to 149, and 249
      // frames only offset 0.
      op.offset = random.below(kUsableFrames - op.frames + 1);
      break;
    case OpKind::kEvent:
      // About 85 percent are pin status events; the rest is split evenly between EVENT_TYPE_2 and
      // the odd types.
      op.type2 = random.chance(85) ? EVENT_PIN_STATUS
                 : random.chance(50) ? EVENT_TYPE_2
                                     : random.pick(kEventTypes);
      op.valueA = random.chance(85) ? random.pick(kStatuses) : random.word();
      op.valueC = pinIndex(random, guess.pinCount);
      op.time = random.word();
      op.valueB = random.word();
      op.reserved = random.word();
      break;
    case OpKind::kFill: {
      op.buffer = random.below(kPoolBuffers);
      op.pattern = random.below(static_cast<int32_t>(FillPattern::kCount));
      const float constants[] = {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 1e-45f, 0.01f, -4.0f};
      // The float's bits, not its number, go into the integer field, so -0.0 and subnormals
      // survive being written as text and read back.
      op.value = static_cast<int32_t>(floatBits(constants[random.below(8)]));
      op.seed = random.word();
      break;
    }
    case OpKind::kHostClock: {
      const int32_t clocks[] = {0, 1000, INT32_MAX, INT32_MIN, -1};
      op.clock = random.chance(60) ? random.pick(clocks) : random.word();
      const int32_t steps[] = {0, 0, 1, 64, -3, INT32_MAX};
      op.step = random.pick(steps);
      op.readPos = random.below(kUsableFrames);
      break;
    }
    case OpKind::kAssign:
      // Pins that share a buffer share its shift (see memberTargets).
      op.inBuffer = random.below(kPoolBuffers);
      // Sharing is drawn on purpose, since in-place processing depends on the order of reads and
      // writes; the independent draws can coincide as well.
      op.clipBuffer = random.chance(20) ? op.inBuffer : random.below(kPoolBuffers);
      op.outBuffer = random.chance(25)   ? op.inBuffer
                     : random.chance(15) ? op.clipBuffer
                                         : random.below(kPoolBuffers);
      op.inShift = random.below(kMaxShift + 1);
      op.clipShift = random.below(kMaxShift + 1);
      op.outShift = random.below(kMaxShift + 1);
      break;
    case OpKind::kDispatch: {
      op.opcode = random.chance(90) ? random.pick(kOtherOpcodes) : random.word();
      // A close can also arrive as a plain dispatch, and it empties the slot just as kClose does.
      if (op.opcode == OP_CLOSE) guess.alive = false;
      op.index = random.chance(70) ? random.below(5) - 1 : random.word();
      op.value = random.word();
      if (op.opcode == OP_BLOCK_SIZE && random.chance(90)) {
        // Leans toward sizes that are also block lengths, so that the exact countdown case above
        // can come up.
        op.value = random.chance(60) ? random.pick(kFrames) : random.pick(kBlockSizes);
        guess.blockSize = op.value;
      }
      op.ptr = random.word();
      const float rates[] = {44100.0f, 48000.0f, 44123.45f, 0.0f, -1.0f, 1e30f};
      op.opt = static_cast<int32_t>(floatBits(rates[random.below(6)]));
      break;
    }
    case OpKind::kOpen:
      op.pins = random.pick(kPinCounts);
      // Remembered so that pinIndex() can aim later events around this count.
      guess.pinCount = op.pins;
      break;
    case OpKind::kCreate:
      // The odd values include 0 and 1, so an unusual draw may still create an instance; the guess
      // below therefore tests the values and not how they were drawn.
      op.index = random.chance(90) ? 0 : random.pick(kStatuses);
      op.type = random.chance(90) ? 1 : random.pick(kStatuses);
      op.callback = random.chance(90) ? 1 : 0;
      op.handle = random.word();
      guess = SlotGuess{};
      guess.alive = op.index == 0 && op.type == 1;
      break;
    case OpKind::kClose:
      guess.alive = false;
      break;
    default:
      op.kind = OpKind::kProperties;
      op.index = random.chance(50) ? 0 : random.pick(kStatuses);
      break;
  }
  return op;
}

}  // namespace

std::string formatOp(const Op& op) {
  const KindInfo& info = kinds()[static_cast<size_t>(op.kind)];
  std::string line = info.name;
  for (const Field& field : info.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += std::to_string(op.*field.member);
  }
  return line;
}

// Finds the kind by its first word, then sets one field per key=value word. Fields not named keep
// Op's defaults, and a repeated one takes its last value. A key must match a whole name, so "in=2"
// does not touch inShift. The caller's Op is written only on success.
bool parseOp(const std::string& line, Op* op, std::string* error) {
  std::istringstream words(line);
  std::string name;
  words >> name;
  const auto& table = kinds();
  for (size_t kind = 0; kind < table.size(); ++kind) {
    if (name != table[kind].name) continue;
    Op parsed;
    parsed.kind = static_cast<OpKind>(kind);
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      bool known = false;
      for (const Field& field : table[kind].fields) {
        if (equals == std::string::npos || word.compare(0, equals, field.name) != 0 ||
            std::strlen(field.name) != equals) {
          continue;
        }
        // Base 0 accepts decimal, hex and octal. Reading 64 bits and then narrowing lets bit
        // patterns be written unsigned: 0xFFFFFFFF becomes -1.
        parsed.*field.member =
            static_cast<int32_t>(std::stoll(word.substr(equals + 1), nullptr, 0));
        known = true;
      }
      if (!known) {
        *error = "unknown field '" + word + "' in: " + line;
        return false;
      }
    }
    *op = parsed;
    return true;
  }
  *error = "not an operation: " + line;
  return false;
}

// Each variant changes one field only: "process slot=2 offset=5 frames=16" yields one with offset
// 0 and one with frames 0. The slot stays, since changing it would move the step to another
// instance. A field that is already 0 yields nothing, so applying variants repeatedly comes to an
// end.
std::vector<Op> plainerVariants(const Op& op) {
  std::vector<Op> variants;
  for (const Field& field : kinds()[static_cast<size_t>(op.kind)].fields) {
    if (field.member == &Op::slot || op.*field.member == 0) continue;
    Op variant = op;
    variant.*field.member = 0;
    variants.push_back(variant);
  }
  return variants;
}

std::string formatSequence(const Sequence& sequence) {
  std::string text;
  for (const Op& op : sequence) text += formatOp(op) + "\n";
  return text;
}

// Blank lines and lines starting with '#' are skipped, so a saved sequence can carry notes. The
// first bad line stops the reading and leaves the caller's sequence as it was.
bool parseSequence(const std::string& text, Sequence* sequence, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  Sequence parsed;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    Op op;
    if (!parseOp(line.substr(start), &op, error)) return false;
    parsed.push_back(op);
  }
  *sequence = parsed;
  return true;
}

namespace {

// An empty fuzzer's input still gives a sequence: the zeros choose one slot, which is created and
// opened, and the loop then adds nothing.
Sequence generate(Random& random, int32_t length) {
  const Profile profile = makeProfile(random);
  SlotGuess guesses[kSlots];
  Sequence sequence;
  // Every sequence starts with its instances made and opened; the shrinker drops what is not
  // needed.
  for (int32_t slot = 0; slot < profile.slots; ++slot) {
    // Matches the default Op used below, whose index 0 and type 1 make a creation succeed.
    guesses[slot].alive = true;
    Op create;
    create.kind = OpKind::kCreate;
    create.slot = slot;
    create.handle = random.word();
    sequence.push_back(create);
    Op open;
    open.kind = OpKind::kOpen;
    open.slot = slot;
    sequence.push_back(open);
  }
  // The source is checked between operations, so one that begins on the last byte is completed
  // with zeros.
  while (static_cast<int32_t>(sequence.size()) < length && !random.exhausted()) {
    sequence.push_back(generateOne(random, profile, guesses));
  }
  // The opening steps ignore the length: two slots make four operations, and a length of 3 cuts
  // off the second open.
  if (static_cast<int32_t>(sequence.size()) > length) sequence.resize(static_cast<size_t>(length));
  return sequence;
}

}  // namespace

Sequence generateSequence(uint32_t seed, int32_t length) {
  Random random(seed);
  return generate(random, length);
}

Sequence sequenceFromBytes(const uint8_t* bytes, size_t size, int32_t maxLength) {
  Random random(bytes, size);
  return generate(random, maxLength);
}

void fillSamples(const Op& fill, float* samples, int32_t count) {
  // A fresh generator from the operation's own seed makes the samples depend on nothing but the
  // operation, so both sides get the same bits.
  Random random(static_cast<uint32_t>(fill.seed));
  // Ordinary signal values with the specials among them: signed zeros, the smallest and largest
  // magnitudes, subnormals, infinities, NaN, and values around the curve's peak.
  const float mixed[] = {0.0f,    -0.0f,   0.5f,   -0.5f,  1.0f,     -1.0f,   1e-45f,
                         -1e-45f, 1e-39f,  1e-30f, 3e38f,  -3e38f,   1e30f,   188.982239f,
                         1.88982f, 100.0f, 1e-5f,  0.25f,  INFINITY, -INFINITY, NAN};
  const float clips[] = {0.01f, 0.1f, 1.0f, 10.0f, 100.0f, -0.01f, -4.0f, -8.0f,
                         0.0f,  -0.0f, 1e-30f, 3e38f, 1e-45f, INFINITY, NAN, 0.5f};
  const auto pattern = static_cast<FillPattern>(fill.pattern);
  for (int32_t i = 0; i < count; ++i) {
    switch (pattern) {
      case FillPattern::kConstant:
        samples[i] = floatFromBits(static_cast<uint32_t>(fill.value));
        break;
      case FillPattern::kMixed:
        // 21 is the size of the palette and has to change with it. The other 30 percent are spread
        // over roughly -2.15 to 2.15.
        samples[i] = random.chance(70) ? mixed[random.below(21)]
                                       : static_cast<float>(random.word()) * 1e-9f;
        break;
      case FillPattern::kRandomBits:
        samples[i] = floatFromBits(random.bits());
        break;
      case FillPattern::kClipFactors:
        // 16 is likewise the size of its palette. The rest are steps of 0.01 from -100 to 100: a
        // draw of 9600 becomes -400 and so about -4.
        samples[i] = random.chance(80) ? clips[random.below(16)]
                                       : static_cast<float>(random.below(20001) - 10000) * 0.01f;
        break;
      default:  // an unknown pattern (from a hand-written line) writes zeros
        samples[i] = 0.0f;
        break;
    }
  }
}

// Where pins share a buffer, the first one's shift wins. With all three in buffer 1 and shifts 3,
// 5 and 0, each pin ends up at shift 3; without this, writing one pin's samples would overwrite
// another's at a different position.
void memberTargets(const Op& assign, MemberTarget targets[3]) {
  const int32_t buffers[3] = {clampBuffer(assign.inBuffer), clampBuffer(assign.clipBuffer),
                              clampBuffer(assign.outBuffer)};
  const int32_t shifts[3] = {clampShift(assign.inShift), clampShift(assign.clipShift),
                             clampShift(assign.outShift)};
  for (int32_t pin = 0; pin < 3; ++pin) {
    targets[pin] = {buffers[pin], shifts[pin]};
    for (int32_t earlier = 0; earlier < pin; ++earlier) {
      if (buffers[earlier] == buffers[pin]) targets[pin].shift = targets[earlier].shift;
    }
  }
}

}  // namespace qvmodel
