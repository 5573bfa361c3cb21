// What kind of build the UI runs in. A stock build accepts and makes connections; tests switch
// the flags to drive the UI's incoming-only and outgoing-only forms.
#pragma once

#include "core_export.h"

namespace corvalis_core {

struct BuildFlavour {
  bool incoming_only = false;
  bool outgoing_only = false;
};

namespace test {
CORVALIS_CORE_EXPORT BuildFlavour& build_flavour();
}  // namespace test

}  // namespace corvalis_core
