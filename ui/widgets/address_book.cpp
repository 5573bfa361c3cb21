#include "widgets/address_book.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolTip>
#include <QGridLayout>
#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "base/common.h"
#include "base/formatter/id_formatter.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/user_model.h"
#include "widgets/address_book_tag.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/icons.h"
#include "widgets/login.h"
#include "widgets/overlay_dialog.h"
#include "widgets/peers_view.h"
#include "widgets/popup_menu.h"
#include "widgets/side_frame.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

constexpr int kItemHeight = 36;

QString personalName() { return QString::fromLatin1(kPersonalAddressBookName); }

bool local_option_on(WindowContext& ctx, const char* key) {
  auto b = bind(ctx);
  return b && (*b)->mainGetLocalOption(QString::fromLatin1(key)).value_or(QString()) == QLatin1String("Y");
}

QCoro::Task<void> store_local_option(WindowContext* ctx, QString key, QString value) {
  auto b = bind(*ctx);
  if (!b) co_return;
  co_await (*b)->mainSetLocalOption(key, value);
}

QCoro::Task<bool> read_option(WindowContext* ctx, const char* key) { co_return local_option_on(*ctx, key); }

QCoro::Task<void> store_then_notify(WindowContext* ctx, QString key, QString value) {
  QCoro::Task<void> storing = store_local_option(ctx, key, value);
  co_await std::move(storing);
  if (AbModel* model = globalAbModel(*ctx)) model->notifyPeers();
}

// Lays its children out left to right without gaps, wrapping to new rows.
class FlowBox : public QWidget {
 public:
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override { return {120, place(std::max(120, width()), false)}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  int place(int width, bool apply) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* w : items_) {
      QSize s = w->sizeHint();
      s.setWidth(std::min(s.width(), std::max(1, width)));
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += rowHeight;
        rowHeight = 0;
      }
      if (apply) w->setGeometry(x, y, s.width(), s.height());
      x += s.width();
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight;
  }
  std::vector<QWidget*> items_;
};

// The circular three-dot button of the tags header: the pointer going down
// reports where, going up opens the menu.
class TagsMoreButton : public QWidget {
 public:
  TagsMoreButton(std::function<void(QPoint)> onDown, std::function<void()> onUp)
      : onDown_(std::move(onDown)), onUp_(std::move(onUp)) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("abTagsMore"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData& theme = MyTheme::of(*this);
    // Inverted: the text colour filled, the dots in the background colour.
    const QColor fill = palette().color(QPalette::WindowText);
    p.setPen(Qt::NoPen);
    p.setBrush(underMouse() ? fill : fill.lighter(theme.dark ? 70 : 250));
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    p.setBrush(theme.colorScheme.background);
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(width() / 2.0, height() / 2.0 + i * 4.5), 1.6, 1.6);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override {
    if (onDown_) onDown_(e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onUp_) onUp_();
  }

 private:
  std::function<void(QPoint)> onDown_;
  std::function<void()> onUp_;
};

// A small painted icon with an immediate tooltip.
class PermissionIcon : public QWidget {
 public:
  enum class Kind { personal, readOnly, readWrite, fullControl, owner };
  PermissionIcon(Kind kind, QString tip) : kind_(kind) {
    setFixedSize(16, 16);
    setToolTip(plainToolTip(tip));
    setToolTipDuration(-1);
  }

 protected:
  bool event(QEvent* e) override {
    // Shown at once, not after the usual wait.
    if (e->type() == QEvent::Enter) QToolTip::showText(QCursor::pos(), toolTip(), this);
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = palette().color(QPalette::WindowText);
    p.setPen(QPen(c, 1.3));
    p.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    switch (kind_) {
      case Kind::personal: {  // a cloud with a slash
        QPainterPath cloud;
        cloud.addEllipse(QRectF(r.left(), r.center().y() - 1, r.width() * 0.5, r.height() * 0.45));
        cloud.addEllipse(QRectF(r.left() + r.width() * 0.25, r.top() + 1, r.width() * 0.55, r.height() * 0.6));
        cloud.addEllipse(QRectF(r.center().x(), r.center().y() - 1, r.width() * 0.5, r.height() * 0.45));
        p.drawPath(cloud.simplified());
        p.drawLine(r.topLeft(), r.bottomRight());
        break;
      }
      case Kind::readOnly:
        p.drawEllipse(QRectF(r.left(), r.center().y() - 3, r.width(), 6));
        p.setBrush(c);
        p.drawEllipse(r.center(), 1.6, 1.6);
        break;
      case Kind::readWrite:
        p.drawLine(QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.right() - 1, r.top() + 1));
        p.drawLine(QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.left() + 3, r.bottom() - 1));
        break;
      case Kind::fullControl: {
        QPainterPath shield;
        shield.moveTo(r.center().x(), r.top());
        shield.lineTo(r.right(), r.top() + 2);
        shield.quadTo(r.right(), r.bottom() - 2, r.center().x(), r.bottom());
        shield.quadTo(r.left(), r.bottom() - 2, r.left(), r.top() + 2);
        shield.closeSubpath();
        p.drawPath(shield);
        break;
      }
      case Kind::owner:
        p.drawEllipse(QRectF(r.center().x() - 2.5, r.top(), 5, 5));
        p.drawArc(QRectF(r.left() + 1, r.center().y() + 1, r.width() - 2, r.height()), 0, 180 * 16);
        break;
    }
  }

 private:
  Kind kind_;
};

}  // namespace

std::vector<AbDropdownItem> abDropdownItems(const QStringList& names) {
  QStringList others = names;
  const bool hadPersonal = others.removeAll(personalName()) > 0;
  std::stable_sort(others.begin(), others.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  std::vector<AbDropdownItem> items;
  if (hadPersonal) items.push_back({personalName(), false});
  const bool divider = hadPersonal && others.size() + 1 >= 2;
  if (divider) items.push_back({QString(), true});
  for (const QString& name : others) items.push_back({name, false});
  return items;
}

bool abDropdownMatches(const QString& name, const QString& search) {
  return name.toLower().contains(search.toLower());
}

QStringList splitTagNames(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  QStringList names = text.trimmed().split(separators);
  // A text that begins or ends with a separator gives no empty tag.
  names.removeAll(QString());
  return names;
}

QString boolOptionValue(WindowContext& ctx, bool on) {
  if (on) return QStringLiteral("Y");
  return isCustomClient(ctx) ? QStringLiteral("N") : QString();
}

// --- The add-tag dialog.

void abAddTag(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) return;
  QPointer<AbModel> ab = &global->abModel();
  [[maybe_unused]] auto shown = sessionDialogs(*global).show<bool>(
      [&ctx, ab](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("abAddTagDialog"));
        body->setMinimumWidth(380);
        body->setMaximumWidth(500);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* hint = plainLabel(translate(ctx, QStringLiteral("whitelist_sep")));
        hint->setWordWrap(true);
        column->addWidget(hint);
        auto* field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("abAddTagField"));
        field->setTabChangesFocus(true);
        field->setFixedHeight(96);
        column->addWidget(field);
        QMetaObject::invokeMethod(field, [field = QPointer<QPlainTextEdit>(field)] {
          if (field) field->setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
        auto* bar = busyBar();
        column->addWidget(bar);
        QPointer<QProgressBar> busy = bar;
        QPointer<QPlainTextEdit> text = field;
        WindowContext* c = &ctx;
        auto submit = [c, ab, busy, text, close] {
          if (busy) busy->show();
          const QString input = text ? text->toPlainText().trimmed() : QString();
          if (input.isEmpty()) {
            close(false);
            return;
          }
          const QStringList names = splitTagNames(input);
          const QString untagged = QString::fromLatin1(kUntagged);
          const QString untaggedShown = translate(*c, untagged);
          for (const QString& name : names) {
            if (name == untagged || name == untaggedShown) {
              if (ab) ab->redToast(QStringLiteral("Tag name cannot be \"%1\"").arg(name));
              if (busy) busy->hide();
              return;
            }
          }
          [[maybe_unused]] auto adding = [](QPointer<AbModel> model, QStringList tags) -> QCoro::Task<void> {
            if (model) co_await model->addTags(tags);
          }(ab, names);
          close(true);
        };
        auto cancel = [close] { close(false); };
        return CustomAlertDialog::make(
            body,
            {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("OK"), submit)},
            submit, cancel, dialogTitle(ctx, translate(ctx, QStringLiteral("Add Tag"))));
      });
}

// --- The add-ID dialog.

namespace {

QWidget* label_cell(WindowContext& ctx, const QString& key, bool required = false, bool translated = true) {
  auto* label = plainLabel();
  const QString text = translated ? translate(ctx, key) : key;
  if (required) {
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<span style='color:#F44336'>*</span>") + text.toHtmlEscaped());
  } else {
    label->setText(text);
  }
  label->setMinimumWidth(100);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

void addIdToCurrentAb(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) return;
  QPointer<AbModel> ab = &global->abModel();
  if (ab->isCurrentAbFull()) return;
  const QStringList bookTags = ab->current().tags;
  const bool isShared = !ab->current().isPersonal() && ab->current().name() != QLatin1String(kLegacyAddressBookName);
  [[maybe_unused]] auto shown = sessionDialogs(*global).show<bool>(
      [&ctx, ab, bookTags, isShared](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                     QWidget*) -> QWidget* {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("abAddIdDialog"));
        body->setMinimumWidth(380);
        body->setMaximumWidth(500);
        auto* grid = new QGridLayout(body);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        int row = 0;
        auto* idController = new IDTextEditingController(QString(), body);
        DialogTextFieldOptions idOptions;
        idOptions.inputFormatters.push_back([](const QString& t) { return formatID(t); });
        auto* idField = new DialogTextField(QString(), *idController, std::nullopt, idOptions);
        idField->setObjectName(QStringLiteral("abAddIdField"));
        idField->setMinimumWidth(200);
        QMetaObject::invokeMethod(idField, [field = QPointer<DialogTextField>(idField)] {
          if (field) field->field().setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
        grid->addWidget(label_cell(ctx, QStringLiteral("ID"), true, false), row, 0);
        grid->addWidget(idField, row++, 1);
        auto* alias = new TextEditingController(QString(), body);
        auto* aliasField = new DialogTextField(QString(), *alias, std::nullopt);
        aliasField->setObjectName(QStringLiteral("abAddIdAlias"));
        grid->addWidget(label_cell(ctx, QStringLiteral("Alias")), row, 0);
        grid->addWidget(aliasField, row++, 1);
        TextEditingController* password = nullptr;
        if (isShared) {
          password = new TextEditingController(QString(), body);
          auto* passwordField = new PasswordWidget(ctx, *password, false);
          passwordField->setObjectName(QStringLiteral("abAddIdPassword"));
          grid->addWidget(label_cell(ctx, QStringLiteral("Password")), row, 0);
          grid->addWidget(passwordField, row++, 1);
        }
        auto* note = new QPlainTextEdit;
        note->setObjectName(QStringLiteral("abAddIdNote"));
        note->setTabChangesFocus(true);
        note->setMaximumHeight(QFontMetrics(note->font()).lineSpacing() * 3 + 12);
        QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] {
          if (note->toPlainText().size() > 300) {
            QSignalBlocker block(note);
            note->setPlainText(note->toPlainText().left(300));
            note->moveCursor(QTextCursor::End);
          }
        });
        grid->addWidget(label_cell(ctx, QStringLiteral("Note")), row, 0);
        grid->addWidget(note, row++, 1);
        auto chosen = std::make_shared<QStringList>();
        if (!bookTags.isEmpty()) {
          auto* chips = new FlowBox;
          chips->setObjectName(QStringLiteral("abAddIdTags"));
          for (const QString& tag : bookTags) {
            auto holder = std::make_shared<QPointer<AddressBookTag>>();
            // The tap toggles the dialog's own choice, kept in the order of choosing.
            auto* chip = new AddressBookTag(
                ctx, tag, [chosen] { return *chosen; },
                [chosen, tag, holder] {
                  if (chosen->contains(tag)) {
                    chosen->removeAll(tag);
                  } else {
                    chosen->append(tag);
                  }
                  if (*holder) (*holder)->update();
                },
                false);
            *holder = chip;
            chips->add(chip);
          }
          grid->addWidget(label_cell(ctx, QStringLiteral("Tags")), row, 0, Qt::AlignTop);
          grid->addWidget(chips, row++, 1);
        }
        if (isShared) {
          auto* warn = new QWidget;
          auto* l = new QHBoxLayout(warn);
          l->setContentsMargins(0, 0, 0, 0);
          l->addWidget(new IconView(IconKind::info, 16, QColor(0xFF, 0xC1, 0x07)));
          auto* text = plainLabel(translate(ctx, QStringLiteral("share_warning_tip")));
          text->setWordWrap(true);
          QFont f = text->font();
          f.setPixelSize(12);
          text->setFont(f);
          l->addWidget(text, 1);
          grid->addWidget(warn, row++, 0, 1, 2);
        }
        auto* bar = busyBar();
        grid->addWidget(bar, row++, 0, 1, 2);
        QPointer<QProgressBar> busy = bar;
        QPointer<DialogTextField> idGuard = idField;
        QPointer<QPlainTextEdit> noteGuard = note;
        QPointer<TextEditingController> passwordGuard = password;
        WindowContext* c = &ctx;
        auto submit = [c, ab, busy, idGuard, idController, alias, passwordGuard, isShared, noteGuard, chosen,
                       close] {
          if (!idGuard) return;
          if (busy) busy->show();
          idGuard->setErrorText(std::nullopt);
          const QString id = trimID(idController->text());
          if (id.isEmpty()) {
            close(false);
            return;
          }
          if (!ab) return;
          if (ab->idContainByCurrent(id)) {
            if (busy) busy->hide();
            idGuard->setErrorText(translate(*c, QStringLiteral("Already exists")));
            return;
          }
          const QString pw = isShared && passwordGuard ? passwordGuard->text() : QString();
          const QString noteText = noteGuard ? noteGuard->toPlainText() : QString();
          [[maybe_unused]] auto adding = [](QPointer<AbModel> model, QString id, QString alias, QString password,
                                            QStringList tags, QString note, QPointer<QProgressBar> busy,
                                            QPointer<DialogTextField> field,
                                            OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
            if (!model) co_return;
            QCoro::Task<std::optional<QString>> added = model->addIdToCurrent(id, alias, password, tags, note);
            const std::optional<QString> error = co_await std::move(added);
            if (!error) {
              close(true);
              co_return;
            }
            if (busy) busy->hide();
            if (field) field->setErrorText(*error);
          }(ab, id, alias->text().trimmed(), pw, *chosen, noteText, busy, idGuard, close);
        };
        auto cancel = [close] { close(false); };
        return CustomAlertDialog::make(
            body,
            {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
             dialogButton(ctx, QStringLiteral("OK"), submit)},
            submit, cancel, dialogTitle(ctx, translate(ctx, QStringLiteral("Add ID"))));
      });
}

// --- The book drop-down.

AbDropdown::AbDropdown(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("abDropdown"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  refresh();
}

QSize AbDropdown::sizeHint() const { return {160, 34}; }

void AbDropdown::refresh() {
  setEnabled(!isOptionFixed(ctx_, QStringLiteral("current-ab-name")));
  if (AbModel* ab = globalAbModel(ctx_)) setToolTip(plainToolTip(ab->translatedName(ab->currentName())));
  update();
}

void AbDropdown::paintEvent(QPaintEvent*) {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor text = palette().color(QPalette::WindowText);
  if (!isEnabled()) text.setAlphaF(0.5);
  const QRect area = rect().adjusted(4, 0, -22, -2);
  p.setPen(text);
  p.drawText(area, Qt::AlignCenter,
             fontMetrics().elidedText(ab->translatedName(ab->currentName()), Qt::ElideRight, area.width()));
  // The drop-down arrow.
  QPainterPath arrow;
  const QPointF c(width() - 12, height() / 2.0);
  arrow.moveTo(c + QPointF(-5, -2));
  arrow.lineTo(c + QPointF(5, -2));
  arrow.lineTo(c + QPointF(0, 3));
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(text);
  p.drawPath(arrow);
  QColor line = text;
  line.setAlphaF(0.3);
  p.fillRect(QRectF(0, height() - 1, width(), 1), line);
}

void AbDropdown::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) openList();
}

void AbDropdown::openList() {
  if (!isEnabled()) return;
  if (popup_) popup_->close();
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("abDropdownList"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(4, 4, 4, 4);
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("abDropdownSearch"));
  search_->setPlaceholderText(translate(ctx_, QStringLiteral("Search")));
  column->addWidget(search_);
  list_ = new QListWidget;
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(list_);
  popup_ = popup;
  connect(search_, &QLineEdit::textChanged, this, [this] { fillList(); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const QString name = item->data(Qt::UserRole).toString();
    if (!name.isEmpty()) choose(name);
  });
  fillList();
  const int rows = std::min(list_->count(), 8);
  popup->resize(std::max(width(), 180), rows * kItemHeight + 56);
  popup->move(mapToGlobal(QPoint(0, height())));
  popup->show();
  search_->setFocus(Qt::PopupFocusReason);
}

void AbDropdown::fillList() {
  AbModel* ab = globalAbModel(ctx_);
  if (!list_ || !ab) return;
  list_->clear();
  const QString search = search_ ? search_->text() : QString();
  for (const AbDropdownItem& item : abDropdownItems(ab->addressBookNames())) {
    auto* row = new QListWidgetItem;
    if (item.divider) {
      // Only between entries that the search keeps.
      if (!search.isEmpty()) {
        delete row;
        continue;
      }
      row->setFlags(Qt::NoItemFlags);
      row->setSizeHint(QSize(10, 4));
      row->setData(Qt::UserRole, QString());
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      list_->addItem(row);
      list_->setItemWidget(row, line);
      continue;
    }
    if (!abDropdownMatches(item.name, search)) {
      delete row;
      continue;
    }
    const QString shown = ab->translatedName(item.name);
    row->setText(fontMetrics().elidedText(shown, Qt::ElideRight, std::max(60, width() - 24)));
    row->setToolTip(plainToolTip(shown));
    row->setData(Qt::UserRole, item.name);
    row->setSizeHint(QSize(10, kItemHeight));
    list_->addItem(row);
  }
}

QStringList AbDropdown::listedRows() const {
  QStringList rows;
  if (!list_) return rows;
  for (int i = 0; i < list_->count(); ++i) rows << list_->item(i)->data(Qt::UserRole).toString();
  return rows;
}

void AbDropdown::choose(const QString& name) {
  if (popup_) popup_->close();
  auto global = globalFFI(ctx_);
  if (!global) return;
  [[maybe_unused]] auto setting = global->abModel().setCurrentName(name);
  if (auto b = bind(ctx_)) [[maybe_unused]] auto stored = (*b)->setLocalUiOption(QStringLiteral("current-ab-name"), name);
  update();
}

// --- The page.

AddressBook::AddressBook(WindowContext& ctx, QMargins, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("AddressBook"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  auto* loginPage = new QWidget;
  auto* loginLayout = new QVBoxLayout(loginPage);
  login_ = new QPushButton(translate(ctx_, QStringLiteral("Login")));
  login_->setObjectName(QStringLiteral("abLoginButton"));
  WindowContext* c = &ctx_;
  connect(login_, &QPushButton::clicked, this, [c] { [[maybe_unused]] auto opening = loginDialog(*c); });
  loginLayout->addStretch(1);
  loginLayout->addWidget(login_, 0, Qt::AlignCenter);
  loginLayout->addStretch(1);
  stack_->addWidget(loginPage);

  auto global = globalFFI(ctx_);
  if (global) {
    networkError_ = new NetworkErrorWidget(ctx_, global->userModel());
    stack_->addWidget(networkError_);
  } else {
    stack_->addWidget(new QWidget);
  }

  books_ = new QWidget;
  auto* column = new QVBoxLayout(books_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  loading_ = new QProgressBar;
  loading_->setObjectName(QStringLiteral("abLoading"));
  loading_->setRange(0, 0);
  loading_->setTextVisible(false);
  loading_->setFixedHeight(3);
  column->addWidget(loading_);
  pullBanner_ = new ErrorBanner(ctx_, [c] {
    if (AbModel* ab = globalAbModel(*c)) ab->clearPullErrors();
  });
  pullBanner_->setObjectName(QStringLiteral("abPullError"));
  column->addWidget(pullBanner_);
  pushBanner_ = new ErrorBanner(ctx_, [c] {
    if (AbModel* ab = globalAbModel(*c)) {
      ab->current().pushError.clear();
      ab->notifyPeers();
    }
  });
  pushBanner_->setObjectName(QStringLiteral("abPushError"));
  column->addWidget(pushBanner_);

  auto* row = new ResizablePanelRow;
  auto* frame = new SideFrame;
  frame->setObjectName(QStringLiteral("abTagsFrame"));
  auto* panelColumn = new QVBoxLayout(frame);
  panelColumn->setContentsMargins(8, 4, 8, 6);
  dropdown_ = new AbDropdown(ctx_);
  panelColumn->addWidget(dropdown_);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 6, 0, 2);
  auto* tagsLabel = plainLabel(translate(ctx_, QStringLiteral("Tags")));
  header->addWidget(tagsLabel);
  header->addStretch(1);
  QPointer<AddressBook> self(this);
  header->addWidget(new TagsMoreButton(
      [self](QPoint at) {
        if (!self) return;
        self->menuPos_ = at;
        self->menuPosSet_ = true;
      },
      [self] {
        if (self) self->showTagsMenu(self->menuPos_);
      }));
  panelColumn->addLayout(header);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* chipsHolder = new QWidget;
  auto* chipsColumn = new QVBoxLayout(chipsHolder);
  chipsColumn->setContentsMargins(0, 0, 0, 0);
  chips_ = chipsHolder;
  scroll->setWidget(chipsHolder);
  panelColumn->addWidget(scroll, 1);
  permission_ = new QWidget;
  permission_->setObjectName(QStringLiteral("abPermission"));
  auto* permRow = new QHBoxLayout(permission_);
  permRow->setContentsMargins(0, 2, 0, 0);
  permRow->setSpacing(4);
  panelColumn->addWidget(permission_);
  panel_ = new ResizableSidePanel(ctx_, QStringLiteral("ab-tags-panel-width"), 200, frame);
  panel_->setObjectName(QStringLiteral("abTagsPanel"));
  row->addWidget(panel_);
  peers_ = AddressBookPeersView(ctx_);
  if (peers_) {
    peers_->setFrameShape(QFrame::NoFrame);
    row->addWidget(peers_, 1);
  } else {
    row->addWidget(new QWidget, 1);
  }
  column->addWidget(row, 1);
  stack_->addWidget(books_);

  if (global) {
    connect(&global->userModel(), &UserModel::changed, this, [this] { refresh(); });
    connect(&global->abModel(), &AbModel::changed, this, [this] { refresh(); });
  }
  peerViewGlobals(ctx_);
  globals_ = ctx_.find<PeerViewGlobals>();
  hideListener_ = peerViewGlobals(ctx_).hideAbTagsPanel.listen([self](bool) {
    if (self) self->refresh();
  });
  refresh();
}

AddressBook::~AddressBook() {
  if (auto globals = globals_.lock()) globals->hideAbTagsPanel.unlisten(hideListener_);
}

QWidget* AddressBook::tagsPanel() const { return panel_ && !panel_->isHidden() ? panel_ : nullptr; }

bool AddressBook::writable() const {
  AbModel* ab = globalAbModel(ctx_);
  return ab && ab->current().canWrite();
}

void AddressBook::refresh() {
  auto global = globalFFI(ctx_);
  if (!global) return;
  const UserModel& user = global->userModel();
  if (user.userName().isEmpty()) {
    state_ = State::login;
    stack_->setCurrentIndex(0);
    return;
  }
  if (!user.networkError().isEmpty()) {
    state_ = State::networkError;
    stack_->setCurrentIndex(1);
    return;
  }
  state_ = State::books;
  stack_->setCurrentIndex(2);
  AbModel& ab = global->abModel();
  const bool loading = ab.current().abLoading;
  loading_->setVisible(loading && ab.currentAbEmpty());
  pullBanner_->setLoading(loading);
  pullBanner_->setErrorText(ab.abPullError());
  pushBanner_->setLoading(loading);
  pushBanner_->setErrorText(ab.currentAbPushError());
  panel_->setVisible(!peerViewGlobals(ctx_).hideAbTagsPanel.value());
  refreshPanel();
}

void AddressBook::refreshPanel() {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  dropdown_->setVisible(!ab->legacyMode() && ab->addressBookNames().contains(ab->currentName()));
  dropdown_->refresh();
  refreshTags();
  refreshPermission();
}

void AddressBook::refreshTags() {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  // The tapped chip may be the one asking for this rebuild.
  if (auto* old = chips_->findChild<QWidget*>(QStringLiteral("abTagChips"), Qt::FindDirectChildrenOnly)) {
    old->setObjectName(QString());
    old->hide();
    old->deleteLater();
  }
  auto* flow = new FlowBox;
  flow->setObjectName(QStringLiteral("abTagChips"));
  QStringList names = ab->current().tags;
  if (local_option_on(ctx_, "sync-ab-tags")) std::sort(names.begin(), names.end());
  names.prepend(QString::fromLatin1(kUntagged));
  const bool canWrite = writable();
  WindowContext* c = &ctx_;
  for (const QString& name : names) {
    auto* chip = new AddressBookTag(
        ctx_, name,
        [c] {
          AbModel* model = globalAbModel(*c);
          return model ? model->current().selectedTags : QStringList();
        },
        [c, name] {
          AbModel* model = globalAbModel(*c);
          if (!model) return;
          QStringList& selected = model->current().selectedTags;
          if (selected.contains(name)) {
            selected.removeAll(name);
          } else {
            selected.append(name);
          }
          model->notifyPeers();
        },
        canWrite);
    flow->add(chip);
  }
  auto* column = static_cast<QVBoxLayout*>(chips_->layout());
  if (column->count() == 0) column->addStretch(1);
  column->insertWidget(0, flow);
}

void AddressBook::refreshPermission() {
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return;
  auto* row = static_cast<QHBoxLayout*>(permission_->layout());
  while (row->count() > 0) {
    QLayoutItem* item = row->takeAt(0);
    delete item->widget();
    delete item;
  }
  row->addStretch(1);
  if (ab->legacyMode()) return;
  BaseAb& book = ab->current();
  auto* server = dynamic_cast<Ab*>(&book);
  if (!server) return;
  using Kind = PermissionIcon::Kind;
  if (server->personal()) {
    row->addWidget(new PermissionIcon(Kind::personal, translate(ctx_, QStringLiteral("Personal"))));
    return;
  }
  const int64_t rule = server->profile().rule;
  if (rule == 1) row->addWidget(new PermissionIcon(Kind::readOnly, ShareRule::desc(ctx_, 1)));
  if (rule == 2) row->addWidget(new PermissionIcon(Kind::readWrite, ShareRule::desc(ctx_, 2)));
  if (rule == 3) row->addWidget(new PermissionIcon(Kind::fullControl, ShareRule::desc(ctx_, 3)));
  if (!server->profile().owner.isEmpty()) {
    row->addWidget(new PermissionIcon(
        Kind::owner, translate(ctx_, QStringLiteral("Owner")) + QStringLiteral(": ") + server->profile().owner));
  }
}

std::vector<AddressBookTag*> AddressBook::tagChips() const {
  std::vector<AddressBookTag*> chips;
  if (auto* flow = chips_->findChild<QWidget*>(QStringLiteral("abTagChips"))) {
    for (auto* chip : flow->findChildren<AddressBookTag*>(QString(), Qt::FindDirectChildrenOnly)) chips.push_back(chip);
  }
  return chips;
}

QStringList AddressBook::permissionTips() const {
  QStringList tips;
  for (auto* w : permission_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) tips << w->toolTip();
  return tips;
}

MenuEntries AddressBook::tagsMenuEntries() {
  MenuEntries entries;
  AbModel* ab = globalAbModel(ctx_);
  if (!ab) return entries;
  WindowContext* c = &ctx_;
  const bool canWrite = writable();
  const bool legacy = ab->legacyMode();
  if (canWrite) {
    entries.push_back(getEntry(translate(ctx_, QStringLiteral("Add ID")), [c] { addIdToCurrentAb(*c); }));
    entries.push_back(getEntry(translate(ctx_, QStringLiteral("Add Tag")), [c] { abAddTag(*c); }));
  }
  entries.push_back(getEntry(translate(ctx_, QStringLiteral("Unselect all tags")), [c] {
    if (AbModel* model = globalAbModel(*c)) {
      model->unsetSelectedTags();
      model->notifyPeers();
    }
  }));
  auto enabledUnlessFixed = [this](const char* key) {
    return std::make_shared<Observable<bool>>(!isOptionFixed(ctx_, QString::fromLatin1(key)));
  };
  auto getter = [c](const char* key) {
    return [c, key]() { return read_option(c, key); };
  };
  // Stores the option, then lets the lists and chips read it again.
  auto storeThenNotify = [c](const char* key) {
    return [c, key](bool on) { return store_then_notify(c, QString::fromLatin1(key), boolOptionValue(*c, on)); };
  };
  if (legacy) {
    entries.push_back(MenuEntrySwitch::create(SwitchType::scheckbox, translate(ctx_, QStringLiteral("Sort tags")),
                                              getter("sync-ab-tags"), storeThenNotify("sync-ab-tags"), true,
                                              enabledUnlessFixed("sync-ab-tags")));
  }
  if (canWrite) {
    entries.push_back(MenuEntrySwitch::create(
        SwitchType::scheckbox, translate(ctx_, QStringLiteral("Sync with recent sessions")),
        getter("sync-ab-with-recent-sessions"),
        [c](bool on) -> QCoro::Task<void> {
          AbModel* model = globalAbModel(*c);
          return model ? model->setShouldAsync(on) : []() -> QCoro::Task<void> { co_return; }();
        },
        true, enabledUnlessFixed("sync-ab-with-recent-sessions")));
  }
  entries.push_back(MenuEntrySwitch::create(
      SwitchType::scheckbox, translate(ctx_, QStringLiteral("Filter by intersection")),
      getter("filter-ab-by-intersection"), storeThenNotify("filter-ab-by-intersection"), true,
      enabledUnlessFixed("filter-ab-by-intersection")));
  if (!legacy && canWrite) {
    entries.push_back(std::make_shared<MenuEntryDivider>());
    entries.push_back(getEntry(translate(ctx_, QStringLiteral("ab_web_console_tip")), [c] {
      [[maybe_unused]] auto opening = [](WindowContext* c) -> QCoro::Task<void> {
        auto b = bind(*c);
        if (!b) co_return;
        const QString url = (co_await (*b)->mainGetApiServer()).value_or(QString());
        if (auto* launcher = c->engine.plugin<engine::UrlLauncherPlugin>()) launcher->launch(QUrl(url));
      }(c);
    }));
  }
  return entries;
}

void AddressBook::showTagsMenu(QPoint globalPos) {
  MenuEntries entries = tagsMenuEntries();
  QWidget* overlay = popupMenuOverlay(ctx_);
  if (!overlay) return;
  const RelativeRect where =
      menuPosSet_ || !globalPos.isNull()
          ? RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(globalPos)), QSizeF(overlay->size()))
          : RelativeRect{};
  ShowMenuOptions options;
  options.elevation = 8;
  MenuConfig config;
  config.height = 20;
  config.dividerHeight = 3;
  if (auto* route = pushPopupMenu(ctx_, buildMenuEntries(entries, ctx_, config), where, std::move(options))) {
    route->setObjectName(QStringLiteral("abTagsMenu"));
  }
}

}  // namespace ui
