#pragma once
// The window-global session aggregate: one per window, without a peer,
// created once at start-up and found by every screen of the window.

#include <QCoro/QCoroTask>

#include <memory>

#include "models/model.h"

namespace ui {

struct WindowContext;
class AbModel;

// The window's global aggregate; null until initGlobalFFI made it. A coroutine
// keeps a QPointer to it over a suspension, never this shared pointer: the
// aggregate's models hold the window's context, so it must not outlive it.
std::shared_ptr<FFI> globalFFI(WindowContext& ctx);

// The address-book model of the window's global aggregate; null before there is one.
AbModel* globalAbModel(WindowContext& ctx);

// Creates the window's global aggregate and registers it in the window's
// context, where every screen of the window finds it. Once per window: an
// existing one is kept.
QCoro::Task<void> initGlobalFFI(WindowContext& ctx);

}  // namespace ui
