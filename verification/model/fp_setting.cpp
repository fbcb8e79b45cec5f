/*
 * Picks a control state by the seed's remainder modulo 16: 0 to 10 keep the current state, 11 to
 * 15 alter a copy, which is returned but not put in force here.
 */
#include "verification/model/fp_setting.h"

#include "platform/fp_control.h"

namespace qvmodel {

using qvhost::FpControlState;

FpControlState fpSettingForSeed(uint32_t seed) {
  FpControlState setting = FpControlState::now();
  switch (seed % 16) {
    case 11: setting.mxcsrControl |= platform::kMxcsrFlushToZero; break;
    case 12: setting.mxcsrControl |= platform::kMxcsrDenormalsAreZero; break;
    case 13:
      setting.mxcsrControl |= platform::kMxcsrFlushToZero | platform::kMxcsrDenormalsAreZero;
      break;
    case 14:
      // The rounding field is cleared first so that no old bit mixes with the new mode.
      setting.mxcsrControl = (setting.mxcsrControl & ~platform::kMxcsrRounding) | platform::kMxcsrRoundTowardZero;
      break;
    case 15:
      setting.x87Control = static_cast<uint16_t>(
          (setting.x87Control & ~platform::kX87PrecisionMask) | platform::kX87Precision24);
      break;
    default: break;
  }
  return setting;
}

}  // namespace qvmodel
