// The module's fixed declaration: its texts and its three pins.
#include "entry/module.h"

#include "clipper/clip_factor_range.h"

namespace {

// Constant text: the host keeps these addresses for as long as the library is loaded.
constexpr char kModuleName[] = "Quorvantine";
constexpr char kModuleAbout[] = "Quorvantine soft clipper by the Quorvantine developers <dev@quorvantine.audio>";

constexpr char kInputName[] = "Input";
constexpr char kInputDefault[] = "0";
constexpr char kClipName[] = "Clipfactor";
constexpr char kClipDefault[] = QV_CLIP_FACTOR_TEXT(QV_CLIP_FACTOR_DEFAULT);
// The range twice, upper bound first: "100,0.01,100,0.01".
constexpr char kClipRange[] = QV_CLIP_FACTOR_TEXT(QV_CLIP_FACTOR_MAX) "," QV_CLIP_FACTOR_TEXT(
    QV_CLIP_FACTOR_MIN) "," QV_CLIP_FACTOR_TEXT(QV_CLIP_FACTOR_MAX) "," QV_CLIP_FACTOR_TEXT(QV_CLIP_FACTOR_MIN);
constexpr char kOutputName[] = "Output";

}  // namespace

Module::Module(HostCallback hostCallback, void* hostHandle) noexcept
    : SEModule_base(hostCallback, hostHandle),
      inputBuffer(nullptr),
      clipBuffer(nullptr),
      outputBuffer(nullptr),
      staticCountdown(0) {}

bool Module::describeModule(ModuleDescription* description) noexcept {
  description->name = kModuleName;
  description->id = kModuleName;
  description->about = kModuleAbout;
  return true;
}

// Writes only the words that each declaration sets: flags, the last word and the texts that a
// pin does not declare keep whatever the caller put there.
bool Module::describePin(int32_t index, PinDescription* description) noexcept {
  switch (index) {
    case kInputPin:
      description->name = kInputName;
      description->variableAddress = &inputBuffer;
      description->direction = PIN_IN;
      description->datatype = PIN_TYPE_AUDIO;
      description->defaultText = kInputDefault;
      return true;
    case kClipPin:
      description->name = kClipName;
      description->variableAddress = &clipBuffer;
      description->direction = PIN_IN;
      description->datatype = PIN_TYPE_AUDIO;
      description->defaultText = kClipDefault;
      description->extraText = kClipRange;
      return true;
    case kOutputPin:
      description->name = kOutputName;
      description->variableAddress = &outputBuffer;
      description->direction = PIN_OUT;
      description->datatype = PIN_TYPE_AUDIO;
      return true;
    default:
      return false;
  }
}
