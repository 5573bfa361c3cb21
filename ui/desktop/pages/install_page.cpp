/*
 * Shows the installation form and drives the installation through the bridge. The constructor
 * reads the path and the stored options, builds the controls and, if the printer option starts out
 * checked, has loadPrinterStatus verify it with the core. The install button runs install, which
 * has the folder confirmed, and then doInstall, which hands path and options to the core and
 * either closes the window or shows the error. These coroutines share btnEnabled_, cancelEnabled_
 * and showProgress_ to lock and unlock the form, and check a QPointer after waiting, since the
 * page may be destroyed meanwhile.
 */
#include "desktop/pages/install_page.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>

#include "base/common.h"
#include "base/platform_channel.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/install_directory_confirmation.h"
#include "desktop/widgets/tabbar_widget.h"
#include "engine/engine.h"
#include "engine/one_shot.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "widgets/icons.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// An empty text stands both for a cancelled dialog and for a missing chooser plug-in;
// selectInstallPath treats the two alike and leaves the path as it is.
QString defaultChooseFolder(WindowContext& ctx, const QString& start) {
  auto* chooser = ctx.engine.plugin<engine::FileChooserPlugin>();
  return chooser ? chooser->open_directory(QString(), start) : QString();
}

// The result points into the window's global aggregate and is usable only while that lives; null
// when there is none.
OverlayDialogManager* globalDialogs(WindowContext& ctx) {
  auto ffi = globalFFI(ctx);
  return ffi ? &sessionDialogs(*ffi) : nullptr;
}

// A missing option counts as on for the shortcuts and as off for the printer.
bool optionOn(const nlohmann::json& options, const char* key, bool missing) {
  const auto value = options.find(key);
  // A value that is not a string counts as missing too, so a JSON number 0 leaves a shortcut
  // switched on.
  if (value == options.end() || !value->is_string()) return missing;
  const std::string& text = value->get_ref<const std::string&>();
  // An unexpected text falls to the default side: "yes" gives true for the shortcuts, where only
  // "0" turns the option off, and false for the printer, where only "1" turns it on.
  return missing ? text != "0" : text == "1";
}

// A row whose click anywhere flips its box.
class OptionRow : public QWidget {
 public:
  OptionRow(QCheckBox* box, const QString& text) : box_(box) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(box);
    auto* label = plainLabel(text);
    row->addWidget(label);
    row->addStretch(1);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // An enabled QCheckBox takes left clicks on itself, so those do not toggle twice. The row
    // stays enabled while setBtnEnabled locks the box, which is why the box is asked here.
    if (box_->isEnabled() && event->button() == Qt::LeftButton) box_->toggle();
  }

 private:
  QCheckBox* box_;
};

QPushButton* pageButton(const QString& text) {
  auto* button = new QPushButton(text);
  QFont f = button->font();
  f.setPixelSize(14);
  f.setWeight(QFont::Normal);
  button->setFont(f);
  return button;
}

}  // namespace

InstallPageBody::InstallPageBody(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("InstallPageBody"));
  auto& settings = ctx_.state<InstallPageSettings>();
  // Filled in only when empty, so a chooser put into the settings before the page is built is
  // kept.
  if (!settings.chooseFolder) settings.chooseFolder = defaultChooseFolder;
  auto b = bind(ctx_);
  QString path;
  auto options = nlohmann::json::object();
  bool hideRunWithout = false;
  // Without the bridge the form still comes up, with an empty path, default options and the button
  // for running without installing.
  if (b) {
    path = (*b)->installInstallPath().value_or(QString());
    // Options that do not read as an object count as none given.
    if (auto read = json_decode((*b)->installInstallOptions().value_or(QString())); read && read->is_object()) {
      options = std::move(*read);
    }
    hideRunWithout = (*b)->installShowRunWithoutInstall().value_or(false);
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  // The content follows the width of the view, so the long labels wrap instead of running out
  // sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(30, 20, 30, 20);
  column->setSpacing(8);

  auto* title = plainLabel(translate(ctx_, QStringLiteral("Installation")));
  QFont titleFont = title->font();
  titleFont.setPixelSize(22);
  titleFont.setBold(true);
  title->setFont(titleFont);
  column->addWidget(title);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(plainLabel(translate(ctx_, QStringLiteral("Installation Path")) + QStringLiteral(":")));
  path_ = new QLineEdit(path);
  path_->setObjectName(QStringLiteral("installPath"));
  pathRow->addWidget(path_, 1);
  changePath_ = pageButton(translate(ctx_, QStringLiteral("Change Path")));
  changePath_->setObjectName(QStringLiteral("changePath"));
  // A QCoro task starts at once and runs on after its Task object is dropped, so the variable only
  // quiets the unused-result warning.
  connect(changePath_, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto chosen = selectInstallPath(); });
  pathRow->addWidget(changePath_);
  column->addLayout(pathRow);
  warningHolder_ = new QWidget;
  (new QVBoxLayout(warningHolder_))->setContentsMargins(0, 0, 0, 0);
  column->addWidget(warningHolder_);
  connect(path_, &QLineEdit::textChanged, this, [this] { refreshWarning(); });
  // The field got its text before the signal was connected, so the warning for the initial path
  // has to be made by hand.
  refreshWarning();

  startmenu_ = new QCheckBox;
  startmenu_->setObjectName(QStringLiteral("startmenu"));
  startmenu_->setChecked(optionOn(options, "STARTMENUSHORTCUTS", true));
  desktopicon_ = new QCheckBox;
  desktopicon_->setObjectName(QStringLiteral("desktopicon"));
  desktopicon_->setChecked(optionOn(options, "DESKTOPSHORTCUTS", true));
  printer_ = new QCheckBox;
  printer_->setObjectName(QStringLiteral("printer"));
  printer_->setChecked(optionOn(options, "PRINTER", false));
  column->addWidget(new OptionRow(startmenu_, translate(ctx_, QStringLiteral("Create start menu shortcuts"))));
  column->addWidget(new OptionRow(desktopicon_, translate(ctx_, QStringLiteral("Create desktop icon"))));
  column->addWidget(new OptionRow(
      printer_, translate(ctx_, QStringLiteral("Install {") + appName(ctx_) + QStringLiteral("} Printer"))));

  auto* info = new QWidget;
  info->setObjectName(QStringLiteral("agreementBox"));
  // The selector by object name keeps the border on the box; a bare rule would be inherited by the
  // labels inside it.
  info->setStyleSheet(QStringLiteral("#agreementBox { border: 1px solid #2196F3; border-radius: 8px; }"));
  // Lets a plain QWidget draw the border from its style sheet.
  info->setAttribute(Qt::WA_StyledBackground);
  auto* infoColumn = new QVBoxLayout(info);
  auto* tipRow = new QHBoxLayout;
  tipRow->addWidget(new IconView(IconKind::info, 16, QColor(0x21, 0x96, 0xF3)));
  auto* tip = plainLabel(translate(ctx_, QStringLiteral("agreement_tip")));
  tip->setWordWrap(true);
  tipRow->addWidget(tip, 1);
  infoColumn->addLayout(tipRow);
  const QString licenseUrl = settings.licenseUrl;
  auto* link = plainLabel(linkHtml(licenseUrl, translate(ctx_, QStringLiteral("End-user license agreement"))));
  link->setObjectName(QStringLiteral("licenseLink"));
  link->setTextFormat(Qt::RichText);
  link->setToolTip(plainToolTip(licenseUrl));
  // QLabel does not open links itself by default, so a click arrives as linkActivated and goes
  // through launchHttpUrl.
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(link, &QLabel::linkActivated, this, [this](const QString& url) { launchHttpUrl(ctx_, url); });
  infoColumn->addWidget(link);
  column->addWidget(info);

  error_ = plainLabel();
  error_->setObjectName(QStringLiteral("installError"));
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setStyleSheet(QStringLiteral("color: #B3261E;"));
  error_->hide();
  column->addWidget(error_);
  // Takes up the spare height, so that the button row sits at the lower end.
  column->addStretch(1);

  auto* bottom = new QHBoxLayout;
  progress_ = new QProgressBar;
  // An empty range turns QProgressBar into a busy indicator; no percentage is available here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  progress_->hide();
  bottom->addWidget(progress_, 1);
  bottom->addStretch(0);
  cancel_ = pageButton(translate(ctx_, QStringLiteral("Cancel")));
  cancel_->setObjectName(QStringLiteral("cancelInstall"));
  connect(cancel_, &QPushButton::clicked, this, [this] { onWindowClose(); });
  install_ = pageButton(translate(ctx_, QStringLiteral("Accept and Install")));
  install_->setObjectName(QStringLiteral("acceptAndInstall"));
  connect(install_, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto installing = install(); });
  runWithout_ = pageButton(translate(ctx_, QStringLiteral("Run without install")));
  runWithout_->setObjectName(QStringLiteral("runWithoutInstall"));
  connect(runWithout_, &QPushButton::clicked, this, [this] {
    if (auto b = bind(ctx_)) [[maybe_unused]] auto run = (*b)->installRunWithoutInstall();
  });
  runWithout_->setVisible(!hideRunWithout);
  bottom->addWidget(cancel_);
  bottom->addWidget(install_);
  bottom->addWidget(runWithout_);
  column->addLayout(bottom);

  setBtnEnabled(true);
  // Has to come last: the coroutine runs at once up to its first wait and already uses the buttons
  // and the progress bar. An unchecked option needs no query.
  if (printer_->isChecked()) [[maybe_unused]] auto loading = loadPrinterStatus();
}

// Cancel follows cancelEnabled_ and not the argument: during the printer query the form is locked
// but Cancel still works, while doInstall clears the flag first and so locks Cancel as well. A
// change of the flag shows only at the next call.
void InstallPageBody::setBtnEnabled(bool enabled) {
  btnEnabled_ = enabled;
  for (QWidget* w : std::initializer_list<QWidget*>{changePath_, install_, runWithout_, startmenu_, desktopicon_, printer_}) {
    if (w) w->setEnabled(enabled);
  }
  if (cancel_) cancel_->setEnabled(cancelEnabled_);
}

void InstallPageBody::setShowProgress(bool shown) {
  showProgress_ = shown;
  progress_->setVisible(shown);
}

// Deleting the old warning also takes it out of the holder's layout. On the first call the pointer
// is null and the delete does nothing.
void InstallPageBody::refreshWarning() {
  // A new check for every path text.
  delete warning_;
  warning_ = new InstallDirectoryWarning(ctx_, path_->text());
  warningHolder_->layout()->addWidget(warning_);
}

// Each word brings its own leading space and nothing is trimmed: start menu and printer together
// give " startmenu printer", and no option gives an empty text.
QString InstallPageBody::optionText() const {
  QString text;
  if (startmenu_->isChecked()) text += QStringLiteral(" startmenu");
  if (desktopicon_->isChecked()) text += QStringLiteral(" desktopicon");
  if (printer_->isChecked()) text += QStringLiteral(" printer");
  return text;
}

// Locks the form while the core is asked. Only the answer "true" leaves the printer option
// checked; "false", an error, the time limit and a missing bridge all clear it, and the form is
// unlocked again in each case.
QCoro::Task<void> InstallPageBody::loadPrinterStatus() {
  setBtnEnabled(false);
  setShowProgress(true);
  QPointer<InstallPageBody> self(this);
  auto b = bind(ctx_);
  // The answer or the limit, whichever comes first.
  engine::OneShot<std::optional<QString>> first;
  if (b) {
    // The query gets a coroutine of its own, so that a core that does not answer cannot hold up
    // the wait below. The values go in as parameters, since captures would go with the temporary
    // lambda.
    [[maybe_unused]] auto asked = [](engine::OneShot<std::optional<QString>> first,
                                     CorvalisImpl* impl) -> QCoro::Task<void> {
      auto answer = co_await impl->mainGetCommon(QStringLiteral("is-printer-installed"));
      // An error travels as its message text, which is neither "true" nor "false" and is therefore
      // logged below, while an empty optional is left to mean no answer.
      first.set(answer ? std::optional<QString>(*answer) : std::optional<QString>(answer.error().message));
    }(first, *b);
  } else {
    first.set(std::nullopt);
  }
  uiClock(ctx_).singleShot(this, ctx_.state<InstallPageSettings>().printerTimeout, [first] { first.set(std::nullopt); });
  const std::optional<QString> answer = co_await first;
  // The page may have been destroyed during the wait, and everything below touches its widgets.
  if (!self) co_return;
  if (!answer) {
    printer_->setChecked(false);
    debug_print(QStringLiteral("Failed to check printer installation status: timed out"));
  } else {
    printer_->setChecked(*answer == QLatin1String("true"));
    if (*answer != QLatin1String("true") && *answer != QLatin1String("false")) {
      debug_print(QStringLiteral("Failed to check printer installation status: ") + *answer);
    }
  }
  setShowProgress(false);
  setBtnEnabled(true);
}

QCoro::Task<void> InstallPageBody::selectInstallPath() {
  auto& settings = ctx_.state<InstallPageSettings>();
  const QString chosen = settings.chooseFolder ? settings.chooseFolder(ctx_, path_->text()) : QString();
  if (chosen.isEmpty()) co_return;
  auto b = bind(ctx_);
  QString name;
  if (b) name = (co_await (*b)->mainGetAppName()).value_or(QString());
  // The choice is taken as the parent folder: "/opt" with the name "Demo" gives "/opt/Demo", and
  // an empty name gives "/opt" itself. Setting the text also renews the warning through
  // textChanged.
  path_->setText(QDir(chosen).filePath(name));
}

QCoro::Task<void> InstallPageBody::install() {
  // The flag is cleared before the first wait, so a second start during a running one returns
  // here.
  if (!btnEnabled_) co_return;
  // Read once before the wait, because the path field is not among the locked controls: the folder
  // that is confirmed is then the one that is installed, even if the text changes meanwhile.
  const QString path = path_->text();
  setBtnEnabled(false);
  error_->hide();
  QPointer<InstallPageBody> self(this);
  OverlayDialogManager* dialogs = globalDialogs(ctx_);
  // Stays false without a dialog manager, so nothing is installed that could not be confirmed.
  bool go = false;
  if (dialogs) {
    // An exception would skip the unlocking at the end and leave the form locked, so that is done
    // here before it is passed on.
    try {
      go = co_await confirmInstallDirectory(ctx_, QPointer<QWidget>(this), *dialogs, path);
    } catch (...) {
      if (self && !showProgress_) setBtnEnabled(true);
      throw;
    }
  }
  if (self && go) co_await doInstall(path);
  // After a declined confirmation the progress flag is clear and the form opens again. After a
  // successful installation it is still set, and the form stays locked while the window closes.
  if (self && !showProgress_) setBtnEnabled(true);
}

QCoro::Task<void> InstallPageBody::doInstall(QString path) {
  // Cleared before setBtnEnabled, which reads it, so that Cancel is locked too.
  cancelEnabled_ = false;
  setBtnEnabled(false);
  setShowProgress(true);
  auto b = bind(ctx_);
  if (!b) co_return;
  QPointer<InstallPageBody> self(this);
  // The core answers once the installation is done, or why it failed: a failure would otherwise
  // leave the progress bar running for ever.
  const auto done = co_await (*b)->installInstallMe(optionText(), path);
  if (!self) co_return;
  if (done) {
    // Installed: the installer's work is over, and its window and process end.
    onWindowClose();
    co_return;
  }
  debug_print(QStringLiteral("Failed to install: ") + done.error().message);
  error_->setText(translate(ctx_, QStringLiteral("Error")) + QStringLiteral(": ") + done.error().message);
  error_->show();
  // Set back before setBtnEnabled for the same reason; in the other order Cancel would stay
  // disabled after a failure.
  cancelEnabled_ = true;
  setShowProgress(false);
  setBtnEnabled(true);
}

// Serves both Cancel and a finished installation. The closing of the aggregate and the end of the
// process are only started here, not waited for.
void InstallPageBody::onWindowClose() {
  if (auto ffi = globalFFI(ctx_)) [[maybe_unused]] auto closing = ffi->close();
  WindowOps window(ctx_);
  // Lifted before close, so that the close is not held back.
  window.set_prevent_close(false);
  ctx_.engine.window()->close();
  // The host keeps a process whose last window closed; the install window is this process's
  // only one, so the process ends with it.
  [[maybe_unused]] auto ending = platformChannel(ctx_).terminate();
}

InstallPage::InstallPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("InstallPage"));
  controller_ = std::make_shared<DesktopTabController>(ctx_, DesktopTabType::install);
  registerDesktopTabController(ctx_, controller_);
  body_ = new InstallPageBody(ctx_);
  TabInfo tab;
  tab.key = QStringLiteral("install");
  tab.label = QStringLiteral("install");
  // The page is the window's only content, so its tab offers no way to close it alone.
  tab.closable = false;
  tab.page = body_;
  controller_->add(std::move(tab));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new DesktopTab(ctx_, controller_, DesktopTab::Params{}));
}

// The window's state may be gone already (it goes before the window): only the page's own
// objects are touched here.
InstallPage::~InstallPage() { controller_->disposePages(); }

}  // namespace ui
