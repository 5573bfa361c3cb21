// The account models: the cached address book and groups, and the current
// user refreshed from an account server on loopback.
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "models_test_support.h"

namespace {
}  // namespace
