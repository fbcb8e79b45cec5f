// The oversampled path's floating-point mode: flush-to-zero and denormals-are-zero on top of the
// default mode that run() works in. Its filters work in float, where a subnormal sample (a tail
// decaying below 1.2e-38) costs many times a normal one on x86 (docs/lv2.md, "Oversampling",
// has the figures). The oversampled output is not the module's bits anyway, and a flushed
// subnormal changes it by less than 1e-37. At factor 1 (the plain path, while a change of factor
// fades) nothing changes, so that subnormals keep the module's bits there. The mode before is
// restored on leaving.
#pragma once

#include "lv2/ieee_environment.h"
#include "platform/fp_control.h"

namespace quorvantine_lv2 {

class FlushSubnormals : public ScopedMxcsr {
 public:
  explicit FlushSubnormals(bool oversampled) noexcept
      : ScopedMxcsr(oversampled ? currentModes() | platform::kMxcsrFlushToZero | platform::kMxcsrDenormalsAreZero
                                : currentModes()) {}
};

}  // namespace quorvantine_lv2
