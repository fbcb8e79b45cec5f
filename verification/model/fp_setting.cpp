#include "verification/model/fp_setting.h"

#include "tools/hostlib/fp_control.h"

namespace qvmodel {

using qvhost::FpControlState;

FpControlState fpSettingForSeed(uint32_t seed) {
  FpControlState setting = FpControlState::now();
  switch (seed % 16) {
    case 11: setting.mxcsrControl |= qvhost::kMxcsrFlushToZero; break;
    case 12: setting.mxcsrControl |= qvhost::kMxcsrDenormalsAreZero; break;
    case 13:
      setting.mxcsrControl |= qvhost::kMxcsrFlushToZero | qvhost::kMxcsrDenormalsAreZero;
      break;
    case 14:
      setting.mxcsrControl = (setting.mxcsrControl & ~qvhost::kMxcsrRounding) | qvhost::kMxcsrRoundTowardZero;
      break;
    case 15:
      setting.x87Control = static_cast<uint16_t>(
          (setting.x87Control & ~qvhost::kX87PrecisionMask) | qvhost::kX87Precision24);
      break;
    default: break;
  }
  return setting;
}

}  // namespace qvmodel
