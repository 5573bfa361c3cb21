/*
 * Shows the model's current conversation as bubbles under date lines, with an input row below.
 * Each change of the model reaches reload(), which first tries to add just the new bubbles and
 * otherwise builds the list anew, then brings the input row up to date. The page remembers the
 * shown key, the model's count of inserted messages and a queue of shown widgets; these three must
 * agree with the layout for the short way to work. The typed text lives in the model, and the
 * field mirrors it in both directions. Sending, keys and focus also go through the model.
 */
#include "widgets/chat_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "models/chat_model.h"
#include "models/incoming_client.h"

namespace ui {

namespace {

constexpr QRgb kBlueGrey = 0xFF607D8B;
// The share of the page's width a bubble may take, with a floor of 80 pixels where it is used: a
// page 400 wide allows 280, one 100 wide allows 80 instead of 70.
constexpr double kBubbleShare = 0.7;
constexpr quint32 kLeftShiftKeysym = 0xffe1;
constexpr int kMaxInputLines = 5;

// One message: rounded, with the corner towards its author sharper.
class Bubble : public QWidget {
 public:
  // `own`: the author is the model's own user.
  Bubble(const ChatMessage& message, bool own) : own_(own) {
    // bubbles() finds the bubbles by this name, so the two must stay the same.
    setObjectName(QStringLiteral("chatBubble"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(3);
    const Qt::Alignment align = own_ ? Qt::AlignRight : Qt::AlignLeft;
    auto* text = plainLabel(message.text);
    // The peer's words as typed: never read as markup.
    text->setObjectName(QStringLiteral("chatText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    text->setAlignment(align);
    column->addWidget(text);
    auto* time = plainLabel(chatTimeText(message.createdAt.time()));
    time->setObjectName(QStringLiteral("chatTime"));
    QFont small = time->font();
    small.setPointSize(8);
    time->setFont(small);
    time->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    time->setAlignment(align);
    column->addWidget(time);
  }
  QColor fill() const { return QColor::fromRgba(own_ ? kAccent : kBlueGrey); }

 protected:
  // Goes clockwise from the top left; each quadTo uses the corner itself as its control point,
  // which rounds it by the given distance. An own bubble gets 2 at the bottom right and 8 at the
  // bottom left, a peer's the reverse.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const double big = 8;
    const double small = 2;
    const double bl = own_ ? big : small;
    const double br = own_ ? small : big;
    QPainterPath path;
    path.moveTo(r.left() + big, r.top());
    path.lineTo(r.right() - big, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + big));
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
    path.lineTo(r.left(), r.top() + big);
    path.quadTo(r.topLeft(), QPointF(r.left() + big, r.top()));
    painter.fillPath(path, fill());
  }

 private:
  bool own_;
};

}  // namespace

QString chatTimeText(const QTime& time) {
  return QStringLiteral("%1:%2").arg(time.hour()).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

ChatPage::ChatPage(ChatModel& model, std::optional<ChatPageType> type, QWidget* parent)
    : QWidget(parent), model_(&model), type_(type) {
  setObjectName(QStringLiteral("chatPage"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The window's own background shows through, in either theme.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  column_->addWidget(scroll_, 1);
  connect(&model, &ChatModel::changed, this, &ChatPage::reload);
  // The callback is handed to the model, which the page does not own, so it holds a guarded
  // pointer and does nothing once the page is gone. The input is checked too, because a read-only
  // page has none.
  QPointer<ChatPage> self(this);
  model.setInputFocusRequest([self] {
    if (self && self->input_ && self->input_->isVisible()) self->input_->setFocus();
  });
  reload();
}

// Asked afresh on each reload, since both the current conversation and the client's state may have
// changed. A connection ID without a client counts as writable.
bool ChatPage::isReadOnly() const {
  if (type_ != ChatPageType::desktopCM || !model_) return false;
  const Client* client = model_->client(model_->currentKey().connId);
  return client && client->disconnected;
}

std::vector<QWidget*> ChatPage::bubbles() const {
  std::vector<QWidget*> out;
  if (!listContent_) return out;
  for (auto* b : listContent_->findChildren<QWidget*>(QStringLiteral("chatBubble"))) out.push_back(b);
  return out;
}

// Runs on each change the model reports, so it has to be cheap when nothing concerns the messages.
// A missing conversation gives a null body, which ends in an empty list.
void ChatPage::reload() {
  if (!model_) return;
  const MessageKey key = model_->currentKey();
  const MessageBody* body = model_->conversation(key);
  // A new message costs one bubble, not a page of them.
  if (!showNewMessages(key, body)) rebuildMessages(key, body);
  rebuildInput();
}

bool ChatPage::showNewMessages(const MessageKey& key, const MessageBody* body) {
  // A count below the remembered one means the conversation did not simply grow; the check also
  // keeps the unsigned subtraction below from wrapping.
  if (!listContent_ || !body || !shownKey_ || !(*shownKey_ == key) || body->inserted < shownInserted_) return false;
  // The conversation keeps its newest messages: what the page shows, less the oldest that gave
  // way, is what the conversation kept before its new ones.
  const std::size_t fresh = body->inserted - shownInserted_;
  const std::size_t kept = body->messages.size();
  // More new messages than are kept means some came and went unseen; fewer shown and new ones
  // together than are kept means the page lacks some. Both need a full rebuild. Past this line the
  // count of bubbles to drop can neither wrap nor exceed the number shown.
  if (fresh > kept || shown_.size() + fresh < kept) return false;
  // With 100 shown, 3 new and 100 kept, 100 + 3 - 100 = 3 old bubbles go, and then messages 2, 1
  // and 0 are appended in that order.
  for (std::size_t gone = shown_.size() + fresh - kept; gone > 0; --gone) dropOldestBubble();
  // Kept newest first; shown oldest first.
  for (std::size_t i = fresh; i > 0; --i) appendBubble(body->messages[i - 1]);
  shownInserted_ = body->inserted;
  // Without a new message the scroll position stays, so a reader further up is not pulled down by
  // other changes of the model.
  if (fresh > 0) scrollToEnd();
  return true;
}

void ChatPage::rebuildMessages(const MessageKey& key, const MessageBody* body) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("chatList"));
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(8, 8, 8, 8);
  list->setSpacing(6);
  // Added first and kept last: appendBubble inserts before the final item and relies on this
  // stretch being there.
  list->addStretch(1);
  if (listContent_) listContent_->deleteLater();
  listContent_ = content;
  list_ = list;
  // These entries point into the old content, which is about to be deleted. The queue must also be
  // empty before the first appendBubble, which compares dates with its last entry and would
  // otherwise leave out the first date line.
  shown_.clear();
  if (body) {
    for (auto it = body->messages.rbegin(); it != body->messages.rend(); ++it) appendBubble(*it);
    shownKey_ = key;
    shownInserted_ = body->inserted;
  } else {
    // Without a key, the next reload cannot take the short way and builds the list when a
    // conversation appears.
    shownKey_.reset();
    shownInserted_ = 0;
  }
  // The scroll area takes ownership of the new content and deletes the one it held.
  scroll_->setWidget(content);
  scrollToEnd();
}

void ChatPage::appendBubble(const ChatMessage& message) {
  ShownMessage shown;
  shown.date = message.createdAt.date();
  // Before the stretch that keeps the bubbles at the top.
  const int at = list_->count() - 1;
  // A date line stands above the first message and wherever the day differs from the message
  // before. So the front entry of shown_ has a separator, a rule dropOldestBubble keeps up.
  if (shown_.empty() || shown_.back().date != shown.date) {
    auto* separator = plainLabel(QLocale().toString(shown.date, QLocale::ShortFormat));
    separator->setObjectName(QStringLiteral("dateSeparator"));
    separator->setAlignment(Qt::AlignCenter);
    separator->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    list_->insertWidget(at, separator);
    shown.separator = separator;
  }
  // The own messages stand on the own side, in the accent colour. The own user's id is a
  // fresh one, never blank: a blank author is no sign of the own side.
  const bool own = message.author.id == model_->me().id;
  auto* bubble = new Bubble(message, own);
  // resizeEvent adjusts the bubbles that exist at that moment, so a new one needs its limit set
  // here, by the same formula.
  bubble->setMaximumWidth(std::max(80, static_cast<int>(width() * kBubbleShare)));
  // The position is counted again, because a date line inserted above has moved the stretch down
  // by one.
  list_->insertWidget(list_->count() - 1, bubble, 0, own ? Qt::AlignRight : Qt::AlignLeft);
  shown.bubble = bubble;
  shown_.push_back(shown);
}

// Needs at least one shown message; showNewMessages never asks for more drops than there are
// entries.
void ChatPage::dropOldestBubble() {
  const ShownMessage oldest = shown_.front();
  shown_.pop_front();
  delete oldest.bubble;
  if (!oldest.separator) return;
  // The date line now heads the next message when that one is of the same day.
  if (!shown_.empty() && !shown_.front().separator) {
    // Handing over the pointer is enough: with the bubble between them deleted, the label already
    // stands directly above the next one in the layout.
    shown_.front().separator = oldest.separator;
  } else {
    delete oldest.separator;
  }
}

void ChatPage::scrollToEnd() {
  // Put off to the next turn of the event loop, because the scroll bar's maximum grows only after
  // the new bubbles are laid out. With the scroll area as context, the call is dropped if the area
  // is destroyed first.
  QTimer::singleShot(0, scroll_, [scroll = scroll_] {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  });
}

void ChatPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int maxWidth = std::max(80, static_cast<int>(width() * kBubbleShare));
  for (auto* bubble : bubbles()) bubble->setMaximumWidth(maxWidth);
}

void ChatPage::rebuildInput() {
  const bool readOnly = isReadOnly();
  // The row is kept while the read-only state stays the same; building it on each model change
  // would lose the cursor and the focus in the middle of typing.
  if (inputRow_ && readOnly == readOnlyShown_) {
    syncInput();
    return;
  }
  readOnlyShown_ = readOnly;
  if (inputRow_) {
    column_->removeWidget(inputRow_);
    inputRow_->deleteLater();
    // Cleared at once, although the widgets are deleted later, so that input(), sendButton() and
    // syncInput() no longer reach the old row.
    inputRow_ = nullptr;
    input_ = nullptr;
    send_ = nullptr;
  }
  if (readOnly) return;
  inputRow_ = new QWidget;
  inputRow_->setObjectName(QStringLiteral("chatInputRow"));
  auto* row = new QHBoxLayout(inputRow_);
  row->setContentsMargins(8, 0, 8, 8);
  row->setSpacing(6);
  input_ = new QPlainTextEdit;
  input_->setObjectName(QStringLiteral("chatInput"));
  input_->setPlaceholderText(translate(model_->context(), QStringLiteral("Write a message")));
  input_->setLayoutDirection(Qt::LeftToRight);
  input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const ThemeData& theme = MyTheme::of(*this);
  input_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid #9E9E9E; "
                                       "border-radius: 10px; padding: 2px 6px; font-size: 14px; }")
                            .arg(theme.scaffoldBackground.name(), theme.text.labelLargeColor.name()));
  input_->installEventFilter(this);
  row->addWidget(input_, 1);
  send_ = new QPushButton(QStringLiteral("\u27A4"));
  send_->setObjectName(QStringLiteral("chatSend"));
  send_->setFlat(true);
  send_->setFixedSize(32, 32);
  send_->setCursor(Qt::PointingHandCursor);
  send_->setStyleSheet(QStringLiteral("QPushButton { color: #EA4928; border: none; background: transparent; "
                                      "font-size: 20px; }"));
  row->addWidget(send_, 0, Qt::AlignBottom);
  column_->addWidget(inputRow_);
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (!model_ || !input_) return;
    // If the model reports a change in return, reload() comes back to syncInput(), which finds
    // both texts equal and leaves the field alone, so the two do not call each other endlessly.
    model_->setInputText(input_->toPlainText());
    send_->setVisible(!input_->toPlainText().isEmpty());
    // One to five lines high, growing with the text.
    const int lines = std::clamp(input_->document()->blockCount() +
                                     [this] {
                                       int wrapped = 0;
                                       for (auto b = input_->document()->begin(); b.isValid(); b = b.next()) {
                                         // Adds the extra lines that wrapping makes: two
                                         // paragraphs, one of them wrapped onto three lines, give
                                         // 2 + 2 = 4. A block not laid out yet may report no
                                         // lines, and the floor of zero keeps it from lowering the
                                         // sum.
                                         if (b.layout()) wrapped += std::max(0, b.layout()->lineCount() - 1);
                                       }
                                       return wrapped;
                                     }(),
                                 1, kMaxInputLines);
    input_->setFixedHeight(lines * input_->fontMetrics().lineSpacing() + 14);
  });
  connect(send_, &QPushButton::clicked, this, &ChatPage::sendNow);
  // The same formula as above for one line, since textChanged does not fire for a field that
  // starts out empty.
  input_->setFixedHeight(input_->fontMetrics().lineSpacing() + 14);
  // Brings back a draft the model still holds, for instance after a read-only spell removed the
  // row.
  syncInput();
}

void ChatPage::syncInput() {
  if (!input_ || !model_) return;
  // setPlainText resets the cursor and the undo history, so it is called only when the texts
  // really differ.
  if (input_->toPlainText() != model_->inputText()) input_->setPlainText(model_->inputText());
  send_->setVisible(!input_->toPlainText().isEmpty());
}

void ChatPage::sendNow() {
  if (!model_ || !input_) return;
  QPointer<ChatPage> self(this);
  QPointer<ChatModel> model(model_);
  const ChatMessage message{model_->me(), model_->inputText(), QDateTime::currentDateTime()};
  // A connection manager hands this action to checkSend instead of running it here. It therefore
  // carries its own copy of the message, with the text and time of the click, and guarded pointers
  // to the page and the model.
  auto action = [self, model, message] {
    if (!model) return;
    model->send(message);
    model->setInputText(QString());
    if (self) self->syncInput();
  };
  if (model_->isConnManager) {
    [[maybe_unused]] auto checked = model_->checkSend(action);
  } else {
    action();
  }
}

bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && model_) {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Shift && key->nativeVirtualKey() == kLeftShiftKeysym) {
          // Kept up by press and release, because the Return event below does not itself tell
          // which Shift key is held.
          leftShiftDown_ = event->type() == QEvent::KeyPress;
        }
        if (event->type() == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
          // When the model takes the key, the field is matched to the model's text and the event
          // stops here, so the editor adds no line break. Otherwise the editor handles Return as
          // usual.
          if (model_->handleInputKey(true, leftShiftDown_)) {
            syncInput();
            return true;
          }
        }
        break;
      }
      case QEvent::FocusIn:
        model_->setInputFocus(true);
        break;
      case QEvent::FocusOut:
        model_->setInputFocus(false);
        // A Shift released after the focus has left is not seen here, and the flag would stay set.
        leftShiftDown_ = false;
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
