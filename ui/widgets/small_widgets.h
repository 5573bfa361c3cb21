#pragma once
// Small widgets shared by the home window, the settings, the address book,
// the group list and the file manager.

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>

#include "base/ui_clock.h"
#include "widgets/hover_tracker.h"

class QLabel;
class QRadioButton;
class QVariantAnimation;

namespace ui {

struct BridgeError;
struct WindowContext;
class UserModel;

// A mutable box that callbacks share a flag, a counter or a text through.
template <class T>
struct SimpleWrapper {
  T value;
};

// The text colour of a disabled label: the large-title colour at 60 %; none
// when enabled.
std::optional<QColor> disabledTextColor(const QWidget& widget, bool enabled);

// A 150-wide button with a one-line white label that shrinks (down to size
// 12) to fit: accent-filled while pressed, grey-bordered while hovered,
// white-bordered otherwise.
class FixedWidthButton : public QWidget {
  Q_OBJECT
 public:
  FixedWidthButton(WindowContext& ctx, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
  bool hovered() const { return hover_->hovered(); }
  bool pressed() const { return pressed_; }
  // The label's font size after shrinking.
  int labelPixelSize() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString label_;
  std::function<void()> onTap_;
  HoverTracker* hover_;
  bool pressed_ = false;
};

// A plain line across the middle of its box in the palette's text colour, laid out as a QFrame
// of that shape. It fills the line as one rectangle: the toolkit strokes a line pixel by
// pixel, and a line of more than about a hundred pixels is enough spans for it to hand the
// fill to its painting threads, which the first frame then started and waited for.
class LineDivider : public QFrame {
 public:
  explicit LineDivider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A thin vertical line between columns; dragging it reports each move's
// horizontal distance.
class DraggableDivider : public QWidget {
  Q_OBJECT
 public:
  DraggableDivider(std::function<void(double dx)> onPointerMove, QMargins padding = {}, QColor color = QColor::fromRgba(0xC8B1AFAF),
                   QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  std::function<void(double)> onPointerMove_;
  QColor color_;
  double lastX_ = 0;
};

// A row whose width is what the side panels in it may take.
class ResizablePanelRow : public QWidget {
  Q_OBJECT
 public:
  explicit ResizablePanelRow(QWidget* parent = nullptr);
  void addWidget(QWidget* child, int stretch = 0);
};

// A panel whose width the user drags (150 to 300) and the app keeps in a
// local option, followed by its 12-wide drag handle.
class ResizableSidePanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMinWidth = 150;
  static constexpr double kMaxWidth = 300;
  static constexpr int kHandleWidth = 12;

  ResizableSidePanel(WindowContext& ctx, QString optionKey, double initialWidth, QWidget* child,
                     QWidget* parent = nullptr);
  double storedWidth() const { return width_; }
  // What the panel may show in a row of `available` width (infinite outside a row).
  static double maxWidthFor(double available);
  double shownWidth() const;
  QWidget& handle() const { return *handle_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // A drag on the handle by `dx`, and its end.
  void dragBy(double dx);
  void endDrag();

 private:
  double available() const;

  WindowContext& ctx_;
  QString optionKey_;
  double width_;
  QWidget* child_;
  QWidget* handle_;
};

// Its child, turned once more, over 200 ms, at each tap.
class AnimatedRotationWidget : public QWidget {
  Q_OBJECT
 public:
  AnimatedRotationWidget(std::function<void()> onPressed, std::function<void(bool)> onHover, QWidget* child,
                         QWidget* parent = nullptr);
  double turns() const { return turns_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  QWidget* child_;
  double turns_ = 0;
  double angle_ = 0;
  QVariantAnimation* animation_;
};

enum class ListSearchAction { search, next };

// The letters typed into a list to find an entry: a pause of more than
// 1.5 s starts a new text; the same single letter again means "next".
class TimeoutStringBuffer {
 public:
  static constexpr std::chrono::milliseconds kTimeout{1500};
  explicit TimeoutStringBuffer(UiClock& clock) : clock_(&clock), last_(clock.now()) {}
  ListSearchAction input(const QString& character);
  const QString& buffer() const { return buffer_; }

 private:
  UiClock* clock_;
  QString buffer_;
  UiClock::TimePoint last_;
};

// Feeds every typed character (but a lone control character) of `child` to
// the buffer and reports the result with the buffer's text.
class ListSearchActionListener : public QWidget {
  Q_OBJECT
 public:
  ListSearchActionListener(TimeoutStringBuffer& buffer, QWidget* child, std::function<void(const QString&)> onNext,
                           std::function<void(const QString&)> onSearch, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TimeoutStringBuffer& buffer_;
  std::function<void(const QString&)> onNext_;
  std::function<void(const QString&)> onSearch_;
};

// The home page's logo: the first asset that loads for the theme's
// brightness, contained in at most 300 × 60 on white; nothing when none does.
class Logo : public QWidget {
  Q_OBJECT
 public:
  // `load` reads an asset by name; an absent image means the asset is not there.
  using AssetLoader = std::function<std::optional<QImage>(const QString& name)>;
  explicit Logo(AssetLoader load = {}, QWidget* parent = nullptr);
  // The image shown for the current brightness; none when no asset loaded.
  std::optional<QImage> image() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AssetLoader load_;
  mutable std::map<bool, std::optional<QImage>> cache_;
};

// How an avatar at an http(s) address is fetched. A window keeps one in its
// context for the avatars of peers (the defaults).
struct AvatarFetch {
  // Loopback, private and link-local addresses as well; by default only
  // public ones, so that a peer's avatar cannot make this machine reach its
  // own services or network.
  bool localAddresses = false;
  // The most the image may take, as received and once decompressed: an
  // avatar is a small picture, and a larger answer shows the fallback.
  qint64 maxBytes = qint64{512} << 10;
};

// An avatar `size` × `size`: a "data:image/…;base64," text or an http(s)
// address, clipped to `borderRadius` (a circle by default); `fallback` (which
// it takes) when the text is empty, of another kind or does not load.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius = std::nullopt,
                           QWidget* fallback = nullptr, AvatarFetch fetch = {});

// The avatar's image, as decoded from a data text; none when it is not one.
std::optional<QImage> decodeDataImage(const QString& avatar);

// The address book's and group list's error line: hidden while loading or
// while there is no error; otherwise the translated error (selectable) on the
// theme's error-banner colour, between an info icon and a close button.
class ErrorBanner : public QWidget {
  Q_OBJECT
 public:
  ErrorBanner(WindowContext& ctx, std::function<void()> onClose, QWidget* parent = nullptr);
  void setErrorText(const QString& errorText);
  void setLoading(bool loading);
  QLabel& textLabel() const { return *text_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  WindowContext& ctx_;
  QString error_;
  bool loading_ = false;
  QLabel* text_;
};

// What the address book and the group list show while the user model reports
// a network error: the tip (unless the server itself failed the refresh), a
// Retry that refreshes the current user, and the error text in red.
class NetworkErrorWidget : public QWidget {
  Q_OBJECT
 public:
  NetworkErrorWidget(WindowContext& ctx, UserModel& userModel, QWidget* parent = nullptr);
  QLabel& tip() const { return *tip_; }
  QLabel& errorText() const { return *error_; }

 private:
  void refresh();

  UserModel& userModel_;
  QLabel* tip_;
  QLabel* error_;
};

// A turning arc: something is being fetched.
class ProgressCircle : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressCircle(int size = 20, int stroke = 2, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int stroke_;
  QVariantAnimation* spin_;
};

// The home page's warning while the permanent password is the one the build
// came with: a progress circle while the core is asked, the error when it
// fails, the alert when the password is preset and the build asks for the
// warning ("remove-preset-password-warning" exactly "N"), else nothing.
class PresetPasswordWarning : public QWidget {
  Q_OBJECT
 public:
  enum class State { waiting, error, warning, none };
  explicit PresetPasswordWarning(WindowContext& ctx, QWidget* parent = nullptr);
  State state() const { return state_; }

 private:
  QCoro::Task<void> load(QPointer<PresetPasswordWarning> self);
  void show_state(State state, const QString& error = {});

  WindowContext& ctx_;
  State state_ = State::waiting;
};
QWidget* buildPresetPasswordWarning(WindowContext& ctx);

// A radio list row: the title, then the radio control at the end; choosing
// it reports its value. Choosing the chosen row again changes nothing.
class RadioRow : public QWidget {
  Q_OBJECT
 public:
  RadioRow(const QString& title, QVariant value, const QVariant& groupValue, std::function<void(const QVariant&)> onChanged,
           bool dense = false, QWidget* parent = nullptr);
  bool checked() const;
  QRadioButton& radio() const { return *radio_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void choose();

  QVariant value_;
  std::function<void(const QVariant&)> onChanged_;
  QRadioButton* radio_;
};
template <class T>
RadioRow* getRadio(const QString& title, const T& value, const T& groupValue, std::function<void(const T&)> onChanged,
                   bool dense = false) {
  return new RadioRow(title, QVariant::fromValue(value), QVariant::fromValue(groupValue),
                      [onChanged = std::move(onChanged)](const QVariant& v) {
                        if (onChanged) onChanged(v.value<T>());
                      },
                      dense);
}

// A picture asset drawn at a fixed size; the asset's name is kept in the
// "asset" property. The platform pictures and the application icon are
// painted here from simple shapes rather than read from files.
class AssetImage : public QWidget {
  Q_OBJECT
 public:
  AssetImage(QString asset, int size, QWidget* parent = nullptr);
  QString asset() const { return asset_; }
  QSize sizeHint() const override { return {size_, size_}; }
  // The picture as drawn, for tests and for callers that tint it.
  QImage render() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString asset_;
  int size_;
};

// The asset name of a peer platform's picture: "mac", "linux", "android", or
// "win" for any other platform text; empty for an empty platform.
QString platformImageName(const QString& platform);
// The platform's picture `size` × `size`; an empty box for an empty platform.
QWidget* getPlatformImage(const QString& platform, int size = 50);
// The application icon `size` × `size`: "assets/icon.png", else "assets/icon.svg".
QWidget* loadIcon(int size);

// A tint that paints `color` over a picture's shape; none without a colour.
std::optional<std::function<QImage(const QImage&)>> svgColor(std::optional<QColor> color);

// The file manager's 200 × 200 hard-drive picture, made once.
const QImage& iconHardDrive();

// Shows `builder(value)` once `task` has a value that is not none; an
// empty box before that, when it has none and after a failure, which is
// logged.
class FutureBuilderBox : public QWidget {
  Q_OBJECT
 public:
  explicit FutureBuilderBox(QWidget* parent = nullptr);
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

 private:
  QWidget* content_ = nullptr;
};
void logFutureError(const QString& error);
inline QString describeFutureError(const QString& error) { return error; }
QString describeFutureError(const BridgeError& error);
template <class T, class E>
FutureBuilderBox* futureBuilder(QCoro::Task<std::expected<std::optional<T>, E>> task,
                                std::function<QWidget*(const T&)> builder) {
  auto* box = new FutureBuilderBox;
  [](QPointer<FutureBuilderBox> box, QCoro::Task<std::expected<std::optional<T>, E>> task,
     std::function<QWidget*(const T&)> builder) -> QCoro::Task<void> {
    auto result = co_await std::move(task);
    if (!box) co_return;
    if (!result) {
      logFutureError(describeFutureError(result.error()));
    } else if (*result) {
      box->setContent(builder(**result));
    }
  }(QPointer<FutureBuilderBox>(box), std::move(task), std::move(builder));
  return box;
}

}  // namespace ui
