/*
 * Builds the toolbar's chat button and its voice call button. The chat button takes one of two
 * forms, fixed when it is constructed: a plain button that opens the text chat, or a submenu that
 * also offers a voice call. Asking for or ending a call only sends a request to the session. The
 * voice call button never assumes the outcome: it follows the call status in the chat model and is
 * rebuilt when that status is reported. Callbacks hold the session weakly and do nothing once it
 * has gone.
 */
#include "desktop/session/toolbar/remote_toolbar_menus.h"

#include <QFont>
#include <QFontMetrics>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/remote_toolbar_menus_internal.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "widgets/audio_input.h"

namespace ui {

ChatMenu::ChatMenu(WindowContext& ctx, FFI& ffi) : ffi_(&ffi) {
  setObjectName(QStringLiteral("ChatMenu"));
  auto* layout = bareLayout(this);
  QPointer<ChatMenu> self(this);
  // Read once, so a later change of the option has no effect on this button. With the option on
  // there is no voice call row, and the button opens the text chat directly instead of a menu.
  if (buildinOptionYes(ctx, QStringLiteral("hide-toolbar-voice-call"))) {
    IconMenuButton::Params p;
    p.assetName = QStringLiteral("assets/message_24dp_5F6368.svg");
    p.icon = glyph(ToolbarGlyphKind::message);
    p.tooltip = QStringLiteral("Text chat");
    p.color = QColor(ToolbarTheme::accentColor);
    p.hoverColor = QColor(ToolbarTheme::accentColor);
    p.topLevel = true;
    p.onPressed = [self] {
      if (self) self->textChatOnPressed();
    };
    button_ = new IconMenuButton(ctx, std::move(p));
    button_->setObjectName(QStringLiteral("textChatButton"));
  } else {
    QPointer<FFI> f(&ffi);
    IconSubmenuButton::Params p;
    p.tooltip = QStringLiteral("Chat");
    p.svg = QStringLiteral("assets/chat.svg");
    p.icon = glyph(ToolbarGlyphKind::chat);
    // The rows are made anew on each call, and the context is taken from the live session at that
    // time. Without a session the menu is empty.
    p.menuChildrenGetter = [self, f](IconSubmenuButton&) {
      std::vector<PopupMenuEntry*> out;
      if (!f) return out;
      WindowContext& ctx = f->context();
      auto* text = new remote_toolbar::MenuButton(
          *f,
          [self] {
            if (self) self->textChatOnPressed();
          },
          rowLabel(translate(ctx, QStringLiteral("Text chat"))));
      text->setObjectName(QStringLiteral("textChat"));
      out.push_back(text);
      auto* voice = new remote_toolbar::MenuButton(
          *f,
          [f] {
            if (!f) return;
            // A failed bind becomes a null pointer here, so the click is then ignored without a
            // message.
            if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) {
              [[maybe_unused]] auto asked = c->sessionRequestVoiceCall(f->sessionId());
            }
          },
          rowLabel(translate(ctx, QStringLiteral("Voice call"))));
      voice->setObjectName(QStringLiteral("voiceCall"));
      out.push_back(voice);
      return out;
    };
    button_ = new IconSubmenuButton(ctx, ffi, std::move(p));
    button_->setObjectName(QStringLiteral("chatSubmenuButton"));
  }
  layout->addWidget(button_);
}

// Toggles the chat overlay near the button. The position is the button's top left corner in its
// top-level window, moved 12 down: a button at (200, 4) gives (200, 16). While the button is
// hidden no position is passed.
void ChatMenu::textChatOnPressed() {
  if (!ffi_) return;
  std::optional<QPointF> at;
  if (button_ && button_->isVisible()) {
    QWidget* top = button_->window();
    at = QPointF(button_->mapTo(top, QPoint(0, 0))) + QPointF(0, 12);
  }
  ChatModel& chat = ffi_->chatModel();
  // The conversation with this peer is made current first; toggled the other way round, the
  // overlay would open on whichever conversation was current before.
  chat.changeCurrentKey(MessageKey{ffi_->id(), ChatModel::clientModeID});
  chat.toggleChatOverlay(at);
}

VoiceCallMenu::VoiceCallMenu(WindowContext& ctx, FFI& ffi) : ctx_(ctx), ffi_(&ffi) {
  setObjectName(QStringLiteral("VoiceCallMenu"));
  bareLayout(this);
  QPointer<VoiceCallMenu> self(this);
  const uint64_t key = ffi.chatModel().voiceCallStatus.listen([self](const VoiceCallStatus&) {
    if (self) self->rebuild();
  });
  QPointer<FFI> f(&ffi);
  // Run by the destructor. The status lives in the session's chat model, which may outlast this
  // menu or go before it, hence the weak pointer.
  unlisten_ = [f, key] {
    if (f) f->chatModel().voiceCallStatus.unlisten(key);
  };
  rebuild();
}

VoiceCallMenu::~VoiceCallMenu() {
  if (unlisten_) unlisten_();
}

// Replaces the button with the one for the current call status. The old button is hidden at once
// because deleteLater leaves it alive until the event loop runs, which also keeps it valid if its
// own click led here.
void VoiceCallMenu::rebuild() {
  if (button_) {
    layout()->removeWidget(button_);
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  if (!ffi_) return;
  QPointer<FFI> f = ffi_;
  auto close = [f] {
    if (!f) return;
    if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) [[maybe_unused]] auto closed = c->sessionCloseVoiceCall(f->sessionId());
  };
  switch (ffi_->chatModel().voiceCallStatus.value()) {
    case VoiceCallStatus::waitingForResponse: {
      IconMenuButton::Params p;
      p.assetName = QStringLiteral("assets/call_wait.svg");
      p.icon = glyph(ToolbarGlyphKind::callWait);
      p.tooltip = QStringLiteral("Waiting");
      p.color = QColor(ToolbarTheme::redColor);
      p.hoverColor = QColor(0xFFF44336);
      p.topLevel = true;
      p.onPressed = close;
      button_ = new IconMenuButton(ctx_, std::move(p));
      button_->setObjectName(QStringLiteral("voiceCallWaiting"));
      break;
    }
    case VoiceCallStatus::connected: {
      IconSubmenuButton::Params p;
      p.tooltip = QStringLiteral("Voice call");
      p.svg = QStringLiteral("assets/voice_call.svg");
      p.icon = glyph(ToolbarGlyphKind::voiceCall);
      p.menuChildrenGetter = [f, close](IconSubmenuButton&) {
        std::vector<PopupMenuEntry*> out;
        if (!f) return out;
        WindowContext* ctx = &f->context();
        // The coroutine's lambda is a temporary that is gone by the time the device list arrives.
        // The session and context are therefore passed as parameters, which the coroutine frame
        // copies, and not captured.
        out.push_back(asyncSection(
            QStringLiteral("audioInputSection"), [](QPointer<FFI> f, WindowContext* ctx) -> QCoro::Task<std::vector<PopupMenuEntry*>> {
              std::vector<PopupMenuEntry*> rows;
              auto reading = AudioInput::getDevicesInfo(*ctx, false, true);
              const AudioInput::DevicesInfo info = co_await std::move(reading);
              if (!f) co_return rows;
              for (const QString& device : info.devices) {
                // Only the label is cut, at 250 pixels; the row's value and the tooltip keep the
                // full device name, so choosing a row passes the whole name on.
                auto* label = rowLabel(QFontMetrics(QFont()).elidedText(device, Qt::ElideRight, 250));
                label->setToolTip(plainToolTip(device));
                auto* row = new RdoMenuButton<QString>(
                    *f, device, info.current,
                    [ctx](QString chosen) {
                      [[maybe_unused]] auto task = AudioInput::setDevice(*ctx, chosen, false, true);
                    },
                    label, true);
                row->setObjectName(QStringLiteral("audioInputDevice"));
                rows.push_back(row);
              }
              co_return rows;
            }(f, ctx)));
        out.push_back(divider());
        auto* stop = new remote_toolbar::MenuButton(*f, close, rowLabel(translate(*ctx, QStringLiteral("Stop voice call"))));
        stop->setObjectName(QStringLiteral("stopVoiceCall"));
        out.push_back(stop);
        return out;
      };
      button_ = new IconSubmenuButton(ctx_, *ffi_, std::move(p));
      button_->setObjectName(QStringLiteral("voiceCallSubmenuButton"));
      break;
    }
    // Neither status has a button: button_ stays null from the removal above, and nothing is added
    // to the layout.
    case VoiceCallStatus::notStarted:
    case VoiceCallStatus::incoming:
      break;
  }
  if (button_) layout()->addWidget(button_);
  showIfPlaced(this, button_ != nullptr);
}

}  // namespace ui
