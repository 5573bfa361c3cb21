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
constexpr double kBubbleShare = 0.7;
constexpr quint32 kLeftShiftKeysym = 0xffe1;
constexpr int kMaxInputLines = 5;

// One message: rounded, with the corner towards its author sharper.
class Bubble : public QWidget {
 public:
  // `own`: the author is the model's own user.
  Bubble(const ChatMessage& message, bool own) : own_(own) {
    setObjectName(QStringLiteral("chatBubble"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(3);
    const Qt::Alignment align = own_ ? Qt::AlignRight : Qt::AlignLeft;
    auto* text = plainLabel(message.text);
    text->setObjectName(QStringLiteral("chatText"));
    // The peer's words as typed: never read as markup.
    text->setTextFormat(Qt::PlainText);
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
  QPointer<ChatPage> self(this);
  model.setInputFocusRequest([self] {
    if (self && self->input_ && self->input_->isVisible()) self->input_->setFocus();
  });
  reload();
}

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

void ChatPage::reload() {
  if (!model_) return;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("chatList"));
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(8, 8, 8, 8);
  list->setSpacing(6);
  const MessageBody* body = model_->conversation(model_->currentKey());
  const int maxWidth = std::max(80, static_cast<int>(width() * kBubbleShare));
  if (body) {
    QDate day;
    // Kept newest first; read oldest first.
    for (auto it = body->messages.rbegin(); it != body->messages.rend(); ++it) {
      const QDate date = it->createdAt.date();
      if (date != day) {
        day = date;
        auto* separator = plainLabel(QLocale().toString(date, QLocale::ShortFormat));
        separator->setObjectName(QStringLiteral("dateSeparator"));
        separator->setAlignment(Qt::AlignCenter);
        separator->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
        list->addWidget(separator);
      }
      // The own messages stand on the own side, in the accent colour. The own user's id is a
      // fresh one, never blank: a blank author is no sign of the own side.
      const bool own = it->author.id == model_->me().id;
      auto* bubble = new Bubble(*it, own);
      bubble->setMaximumWidth(maxWidth);
      list->addWidget(bubble, 0, own ? Qt::AlignRight : Qt::AlignLeft);
    }
  }
  list->addStretch(1);
  if (listContent_) listContent_->deleteLater();
  listContent_ = content;
  scroll_->setWidget(content);
  QTimer::singleShot(0, scroll_, [scroll = scroll_] {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  });
  rebuildInput();
}

void ChatPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int maxWidth = std::max(80, static_cast<int>(width() * kBubbleShare));
  for (auto* bubble : bubbles()) bubble->setMaximumWidth(maxWidth);
}

void ChatPage::rebuildInput() {
  const bool readOnly = isReadOnly();
  if (inputRow_ && readOnly == readOnlyShown_) {
    syncInput();
    return;
  }
  readOnlyShown_ = readOnly;
  if (inputRow_) {
    column_->removeWidget(inputRow_);
    inputRow_->deleteLater();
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
    model_->setInputText(input_->toPlainText());
    send_->setVisible(!input_->toPlainText().isEmpty());
    // One to five lines high, growing with the text.
    const int lines = std::clamp(input_->document()->blockCount() +
                                     [this] {
                                       int wrapped = 0;
                                       for (auto b = input_->document()->begin(); b.isValid(); b = b.next()) {
                                         if (b.layout()) wrapped += std::max(0, b.layout()->lineCount() - 1);
                                       }
                                       return wrapped;
                                     }(),
                                 1, kMaxInputLines);
    input_->setFixedHeight(lines * input_->fontMetrics().lineSpacing() + 14);
  });
  connect(send_, &QPushButton::clicked, this, &ChatPage::sendNow);
  input_->setFixedHeight(input_->fontMetrics().lineSpacing() + 14);
  syncInput();
}

void ChatPage::syncInput() {
  if (!input_ || !model_) return;
  if (input_->toPlainText() != model_->inputText()) input_->setPlainText(model_->inputText());
  send_->setVisible(!input_->toPlainText().isEmpty());
}

void ChatPage::sendNow() {
  if (!model_ || !input_) return;
  QPointer<ChatPage> self(this);
  QPointer<ChatModel> model(model_);
  const ChatMessage message{model_->me(), model_->inputText(), QDateTime::currentDateTime()};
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
          leftShiftDown_ = event->type() == QEvent::KeyPress;
        }
        if (event->type() == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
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
        leftShiftDown_ = false;
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
