/*
 * Draws one tag as a chip and handles its tap and its menu for renaming, recolouring and deleting,
 * together with the colour picker the menu uses. The chip holds no selection of its own: it asks a
 * callback at each paint and reports taps through another. A press notes the place and may start
 * the long-press timer; the release then decides between tap, menu and nothing. Menu actions keep
 * the context and the tag's name rather than the chip, and pass their changes to the address-book
 * model, whose change signal repaints the chip.
 */
#include "widgets/address_book_tag.h"

#include <QConicalGradient>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"

namespace ui {

namespace {

constexpr int kDot = 8;
constexpr int kMargin = 4;
constexpr int kPadH = 6;
constexpr int kPadV = 2;
// The widest a label may grow in the size hint; painting shortens a longer one with an ellipsis.
constexpr int kMaxLabel = 160;

// The hue and saturation of a colour as a disc: hue round the centre,
// saturation outwards; a click or drag picks.
class HueWheel : public QWidget {
 public:
  // The callback gets hue and saturation, both from 0 to 1. Brightness is not picked here but set
  // from outside.
  HueWheel(std::function<void(double hue, double saturation)> onPick) : onPick_(std::move(onPick)) {
    setFixedSize(160, 160);
    setCursor(Qt::CrossCursor);
  }
  // Changes only how bright the disc is drawn and does not call the pick callback, so the slider
  // can set it without starting a loop.
  void setValue(double value) {
    value_ = value;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
    QConicalGradient hues(disc.center(), 0);
    // Seven stops at every sixth of the circle. The last wraps from 1 back to hue 0, so the ring
    // closes without a seam.
    for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, QColor::fromHsvF(std::fmod(i / 6.0, 1.0), 1, value_));
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawEllipse(disc);
    // A second layer, uncoloured in the middle and clear at the rim, turns the plain hue ring into
    // saturation growing outwards.
    QRadialGradient white(disc.center(), disc.width() / 2);
    white.setColorAt(0, QColor::fromHsvF(0, 0, value_));
    white.setColorAt(1, QColor::fromHsvF(0, 0, value_, 0));
    p.setBrush(white);
    p.drawEllipse(disc);
  }
  void mousePressEvent(QMouseEvent* e) override { pick(e->position()); }
  void mouseMoveEvent(QMouseEvent* e) override { pick(e->position()); }

 private:
  void pick(QPointF at) {
    const QPointF c = QRectF(rect()).center();
    // The vertical distance is flipped because widget coordinates grow downwards. Angles then run
    // counter-clockwise, as in the gradient, and the picked hue is the one under the pointer.
    const double dx = at.x() - c.x(), dy = c.y() - at.y();
    double hue = std::atan2(dy, dx) / (2 * M_PI);
    // atan2 gives half a turn either way: a point straight below the centre yields -0.25, which
    // becomes hue 0.75.
    if (hue < 0) hue += 1;
    // The drawn disc has a radius of 160 / 2 - 2 = 78, so 39 pixels from the centre gives 0.5.
    // Dragging past the rim stays at 1.
    const double saturation = std::min(1.0, std::hypot(dx, dy) / (width() / 2.0 - 2));
    if (onPick_) onPick_(hue, saturation);
  }
  std::function<void(double, double)> onPick_;
  double value_ = 1;
};

// A disc of one fixed colour that calls back when the mouse is released and wears a ring while
// chosen. It does not mark itself; the picker sets the ring on all swatches after each change.
class Swatch : public QWidget {
 public:
  Swatch(QColor color, std::function<void()> onTap) : color_(color), onTap_(std::move(onTap)) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }
  void setChosen(bool chosen) {
    chosen_ = chosen;
    update();
  }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(chosen_ ? QPen(palette().color(QPalette::WindowText), 2) : Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onTap_) onTap_();
  }

 private:
  QColor color_;
  std::function<void()> onTap_;
  bool chosen_ = false;
};

}  // namespace

std::shared_ptr<MenuEntryButton> getEntry(const QString& text, std::function<void()> action) {
  auto entry = std::make_shared<MenuEntryButton>(textLabel(text), std::move(action), QMargins(12, 0, 12, 0));
  entry->dismissOnClicked = true;
  return entry;
}

// Returns the error to show, or nothing if the name will do. The unchanged name passes although
// the book contains it, and the rename action then does nothing. Without a model only emptiness is
// tested.
std::optional<QString> validateTagRename(WindowContext& ctx, const QString& oldName, const QString& newName) {
  if (newName.isEmpty()) return translate(ctx, QStringLiteral("Can not be empty"));
  AbModel* ab = globalAbModel(ctx);
  if (newName != oldName && ab && ab->current().tagContainBy(newName)) {
    return translate(ctx, QStringLiteral("Already exists"));
  }
  return std::nullopt;
}

// Swatches, wheel and slider all write to one shared colour and then call show, which brings the
// preview and the rings into line. The caller's callback runs only on OK.
void colorPickerDialog(OverlayDialogManager& dialogs, QColor start, std::function<void(QColor)> onChosen) {
  WindowContext& ctx = dialogs.context();
  [[maybe_unused]] auto shown = dialogs.show<bool>([&ctx, start, onChosen](OverlayDialogManager::SetState,
                                                                          OverlayDialogManager::Close<bool> close,
                                                                          QWidget*) -> QWidget* {
    auto chosen = std::make_shared<QColor>(start);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("colorPicker"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* preview = new QWidget;
    preview->setObjectName(QStringLiteral("colorPreview"));
    preview->setFixedHeight(24);
    preview->setAutoFillBackground(true);
    auto* primaryTitle = plainLabel(translate(ctx, QStringLiteral("Primary Color")));
    column->addWidget(primaryTitle);
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    static constexpr QRgb kPrimaries[] = {material::red,    0xFFE91E63,       material::purple, 0xFF673AB7,
                                          material::indigo, material::blue,   0xFF03A9F4,       material::cyan,
                                          material::teal,   material::green,  0xFF8BC34A,       material::lime,
                                          material::yellow, 0xFFFFC107,       material::orange, 0xFFFF5722,
                                          material::brown,  material::grey,   0xFF607D8B};
    // Shared because show is made before the swatches exist; its copy of the pointer sees them
    // once they are added.
    auto swatches = std::make_shared<std::vector<QPointer<Swatch>>>();
    auto* brightness = new QSlider(Qt::Horizontal);
    brightness->setObjectName(QStringLiteral("colorBrightness"));
    auto show = [chosen, preview, swatches] {
      QPalette pal = preview->palette();
      pal.setColor(QPalette::Window, *chosen);
      preview->setPalette(pal);
      for (auto& s : *swatches) {
        // Compares without alpha, so a start colour equal to a swatch is ringed whatever its
        // transparency.
        if (s) s->setChosen(s->color().rgb() == chosen->rgb());
      }
    };
    int i = 0;
    for (QRgb rgb : kPrimaries) {
      auto* swatch = new Swatch(QColor::fromRgba(rgb), [chosen, rgb, show] {
        *chosen = QColor::fromRgba(rgb);
        show();
      });
      swatch->setObjectName(QStringLiteral("primary_%1").arg(i));
      swatches->push_back(swatch);
      // Ten to a row: number 13 lands in the second row, fourth column.
      grid->addWidget(swatch, i / 10, i % 10);
      ++i;
    }
    column->addLayout(grid);
    column->addWidget(plainLabel(translate(ctx, QStringLiteral("HSV Color"))));
    auto* wheelRow = new QHBoxLayout;
    // The wheel gives hue and saturation and the slider the brightness, so a slider at 50 makes a
    // pick with value 0.5.
    auto* wheel = new HueWheel([chosen, brightness, show](double h, double s) {
      *chosen = QColor::fromHsvF(h, s, brightness->value() / 100.0);
      show();
    });
    wheel->setObjectName(QStringLiteral("colorWheel"));
    wheelRow->addWidget(wheel);
    auto* right = new QVBoxLayout;
    brightness->setRange(0, 100);
    // Set before the signal is connected. The slider holds whole percents, and a rounded value
    // written back would alter the start colour before the user touched anything.
    brightness->setValue(static_cast<int>(std::lround(start.valueF() * 100)));
    wheel->setValue(start.valueF());
    QObject::connect(brightness, &QSlider::valueChanged, wheel, [wheel, chosen, show](int v) {
      wheel->setValue(v / 100.0);
      float h = 0, s = 0, val = 0;
      // Hue and saturation are read back and only the brightness replaced. A grey without a hue
      // reports -1, which is raised to 0. The result is kept as HSV, so sliding to 0 and back does
      // not lose the hue.
      chosen->getHsvF(&h, &s, &val);
      *chosen = QColor::fromHsvF(std::max(0.0f, h), s, v / 100.0);
      show();
    });
    right->addWidget(preview);
    right->addWidget(brightness);
    right->addStretch(1);
    wheelRow->addLayout(right, 1);
    column->addLayout(wheelRow);
    // Draws the start colour and its ring, now that the swatches are in place.
    show();
    auto submit = [chosen, onChosen, close] {
      close(true);
      if (onChosen) onChosen(*chosen);
    };
    auto cancel = [close] { close(false); };
    return CustomAlertDialog::make(body,
                                   {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
                                    dialogButton(ctx, QStringLiteral("OK"), submit)},
                                   submit, cancel);
  });
}

AddressBookTag::AddressBookTag(WindowContext& ctx, QString name, std::function<QStringList()> selectedTags,
                               std::function<void()> onTap, bool showActionMenu, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      name_(std::move(name)),
      selectedTags_(std::move(selectedTags)),
      onTap_(std::move(onTap)),
      showActionMenu_(showActionMenu) {
  setObjectName(QStringLiteral("abTag_") + name_);
  setCursor(Qt::PointingHandCursor);
  setToolTip(plainToolTip(label()));
  // Stands in for a right click: holding the left button for half a second opens the menu.
  // longPressed_ tells the release that follows not to count as a tap.
  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  longPress_->setInterval(500);
  connect(longPress_, &QTimer::timeout, this, [this] {
    longPressed_ = true;
    openMenu();
  });
  // The colour is looked up at each paint, so a repaint is enough to show a change in the model.
  // The connection ends with the chip.
  if (AbModel* ab = globalAbModel(ctx_)) connect(ab, &AbModel::changed, this, qOverload<>(&QWidget::update));
}

bool AddressBookTag::isUntagged() const { return name_ == QLatin1String(kUntagged); }
bool AddressBookTag::selected() const { return selectedTags_ && selectedTags_().contains(name_); }
// The built-in untagged entry offers no menu, even where menus are switched on.
bool AddressBookTag::offersMenu() const { return showActionMenu_ && !isUntagged(); }
// Only the built-in name is translated; the user's own tags appear as stored.
QString AddressBookTag::label() const { return isUntagged() ? translate(ctx_, name_) : name_; }

QColor AddressBookTag::tagColor() const {
  AbModel* ab = globalAbModel(ctx_);
  QColor color = QColor::fromRgba(static_cast<QRgb>(ab ? ab->getCurrentAbTagColor(name_) : kUntaggedColor));
  // A colour stored without its alpha byte is meant opaque.
  if (color.alpha() == 0) color.setAlpha(255);
  return color;
}

QSize AddressBookTag::sizeHint() const {
  const QFontMetrics fm(font());
  const int text = std::min(kMaxLabel, fm.horizontalAdvance(label()));
  // The untagged chip has no dot, so its label starts at the padding.
  const int dot = isUntagged() ? 0 : kDot + 4;
  // A 50-pixel label with a dot gives 8 + 12 + 12 + 50 + 1 = 83. Painting then has 52 pixels for
  // the text, enough not to shorten it. Change this sum and the drawing together.
  return {2 * kMargin + 2 * kPadH + dot + text + 1, 2 * kMargin + 2 * kPadV + fm.height()};
}
QSize AddressBookTag::minimumSizeHint() const { return sizeHint(); }

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeData& theme = MyTheme::of(*this);
  const bool on = selected();
  const QColor color = tagColor();
  const QRectF box = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  p.setPen(Qt::NoPen);
  // A selected chip is filled with the tag's colour and has a white dot and text; an unselected
  // one keeps the background and shows the colour in its dot.
  p.setBrush(on ? color : theme.colorScheme.background);
  p.drawRoundedRect(box, 4, 4);
  double x = box.left() + kPadH;
  if (!isUntagged()) {
    p.setBrush(on ? QColor(Qt::white) : color);
    p.drawEllipse(QRectF(x, box.center().y() - kDot / 2.0, kDot, kDot));
    x += kDot + 4;
  }
  p.setPen(on ? QColor(Qt::white) : palette().color(QPalette::WindowText));
  const QRectF textBox(x, box.top(), box.right() - kPadH - x + 1, box.height());
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(label(), Qt::ElideRight, static_cast<int>(textBox.width())));
}

void AddressBookTag::mousePressEvent(QMouseEvent* event) {
  longPressed_ = false;
  if (offersMenu() && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
    // Noted now because the timer fires without a mouse event, and the menu should open where the
    // press was.
    menuAt_ = event->globalPosition().toPoint();
    if (event->button() == Qt::LeftButton) longPress_->start();
  }
  event->accept();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* event) {
  // Stopped first, so that a short press cannot open the menu after it has ended.
  longPress_->stop();
  // The menu has already opened for this press, so the release must not also toggle the tag.
  if (longPressed_) {
    longPressed_ = false;
    return;
  }
  // Moving off the chip before letting go cancels the tap or the right click.
  if (!rect().contains(event->position().toPoint())) return;
  if (event->button() == Qt::RightButton) {
    if (offersMenu()) openMenu();
    return;
  }
  if (event->button() == Qt::LeftButton && onTap_) onTap_();
}

// Gives an empty list where no menu is offered, which makes openMenu stop. The actions capture
// copies and not this, so they do not depend on the chip still existing when they run.
MenuEntries AddressBookTag::menuEntries() {
  MenuEntries entries;
  if (!offersMenu()) return entries;
  WindowContext* ctx = &ctx_;
  const QString name = name_;
  entries.push_back(getEntry(translate(ctx_, QStringLiteral("Rename")), [ctx, name] {
    auto global = globalFFI(*ctx);
    if (!global) return;
    // The dialog answers later, so the model is held by a guarded pointer and tested again then.
    QPointer<AbModel> ab = &global->abModel();
    RenameDialogOptions options;
    options.validator = [ctx, name](const QString& text) { return validateTagRename(*ctx, name, text); };
    renameDialog(sessionDialogs(*global), name, [ab, name](QString newName) {
      // Confirming the old name is allowed by the validator but starts no rename.
      if (ab && newName != name) [[maybe_unused]] auto renaming = ab->renameTag(name, newName);
    }, options);
  }));
  entries.push_back(getEntry(translate(ctx_, QStringLiteral("Change Color")), [ctx, name] {
    auto global = globalFFI(*ctx);
    if (!global) return;
    QPointer<AbModel> ab = &global->abModel();
    QColor start = QColor::fromRgba(static_cast<QRgb>(ab->getCurrentAbTagColor(name)));
    // Same rule as in tagColor, so the picker starts from the colour the chip shows.
    if (start.alpha() == 0) start.setAlpha(255);
    colorPickerDialog(sessionDialogs(*global), start, [ab, name, start](QColor color) {
      // Stores only a real change. The colour goes in as unsigned 32-bit ARGB widened to 64 bits,
      // so opaque colours stay positive.
      if (ab && color.rgba() != start.rgba()) {
        [[maybe_unused]] auto setting = ab->setTagColor(name, static_cast<int64_t>(color.rgba()));
      }
    });
  }));
  entries.push_back(getEntry(translate(ctx_, QStringLiteral("Delete")), [ctx, name] {
    if (AbModel* ab = globalAbModel(*ctx)) [[maybe_unused]] auto deleting = ab->deleteTag(name);
  }));
  return entries;
}

// Reached from the long-press timer and from a right-button release. Without entries or an overlay
// to place the menu in, nothing opens.
void AddressBookTag::openMenu() {
  MenuEntries entries = menuEntries();
  if (entries.empty()) return;
  QWidget* overlay = popupMenuOverlay(ctx_);
  if (!overlay) return;
  // The noted place is in screen coordinates and has to be mapped into the overlay. If no press
  // was noted, a default rectangle is used.
  const RelativeRect where =
      menuAt_ ? RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(*menuAt_)), QSizeF(overlay->size()))
              : RelativeRect{};
  ShowMenuOptions options;
  options.elevation = 8;
  MenuConfig config;
  config.height = 20;
  config.dividerHeight = 3;
  if (auto* route = pushPopupMenu(ctx_, buildMenuEntries(entries, ctx_, config), where, std::move(options))) {
    route->setObjectName(QStringLiteral("abTagMenu"));
  }
}

}  // namespace ui
