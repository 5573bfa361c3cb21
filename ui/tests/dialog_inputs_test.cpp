// The dialog input widgets and the small widgets, in a shown offscreen window
// on a manual clock.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QPainter>

#include <memory>
#include <vector>

#include "app_test_support.h"
#include "png_support.h"
#include "widgets/dialog_inputs.h"
#include "widgets/icons.h"
#include "widgets/small_widgets.h"
#include "widgets_dialogs_support.h"

namespace {

using dialogs_test::DialogsFixture;

APP_TEST_TEMP_HOME();

// Tests build a widget, hand it to place so that it sits on the live page, drive it through type,
// emitted signals or sent events, and then read its state back. Time comes from the fixture's
// manual clock, so a timeout passes only when a test advances it. SmallWidgets is an alias of this
// class, so a change to these helpers reaches both suites.
class Inputs : public DialogsFixture {
 protected:
  // Puts `w` on the shown window's page.
  template <class W>
  W* place(W* w) {
    // Qt hides a widget when its parent is set, so the show call has to come after this. The page
    // owns the widget from here on, and a test that deletes it early simply takes it out of the
    // page.
    w->setParent(ui::appShell(ctx())->page());
    w->show();
    return w;
  }
  // What the user types or pastes: the field's edit, as the keyboard makes it.
  static void type(ui::DialogTextField& field, const QString& text) {
    // QLineEdit sends textEdited only for edits by the user, not for setText, so the signal is
    // emitted by hand. Without it, code that listens for edits would never run.
    field.field().setText(text);
    emit field.field().textEdited(text);
  }
};

TEST_F(Inputs, TwoFactorFieldChecksItselfAsTheUserTypes) {
  ui::TextEditingController text;
  int changes = 0;
  int ready = 0;
  auto* field = place(new ui::Dialog2FaField(ctx(), text, [&] { ++changes; }, std::nullopt, std::nullopt,
                                             [&] { ++ready; }));
  auto& input = field->codeField().textField();
  const QString message = QStringLiteral("2FA code must be 6 digits.");

  // Seven digits are too many: the error shows and the ready callback stays silent.
  type(input, QStringLiteral("1234567"));  // pasted
  EXPECT_EQ(field->codeField().shownError(), message);
  EXPECT_EQ(ready, 0);
  type(input, QStringLiteral("123456"));
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(field->codeField().shownError(), message);  // stays until fewer than six
  type(input, QStringLiteral("12345"));
  EXPECT_EQ(field->codeField().shownError(), std::nullopt);
  // Coming back to six digits from five counts as ready again, so the callback is not a one-time
  // event.
  type(input, QStringLiteral("123456"));
  EXPECT_EQ(ready, 2);
  const int before = changes;
  input.field().setCursorPosition(2);
  // With the spaces stripped this is the 123456 the field already holds, so neither the change
  // callback nor the ready callback may run again.
  type(input, QStringLiteral(" 123456 "));
  EXPECT_EQ(changes, before);
  EXPECT_EQ(ready, 2);

  // Only digits get in.
  type(input, QStringLiteral("12a4"));
  EXPECT_EQ(text.text(), QStringLiteral("124"));
  // An empty text has no character that breaks the rule, so it passes.
  EXPECT_TRUE(ui::Dialog2FaField::isAllDigits(QString()));
  // Unicode classes this character as a digit, so a check built on QChar::isDigit would let it
  // through. Only 0 to 9 may pass.
  EXPECT_FALSE(ui::Dialog2FaField::isAllDigits(QStringLiteral("12\u0663")));  // an Arabic-Indic three
}

TEST_F(Inputs, ACallersErrorHidesTheFieldsOwnUntilCleared) {
  ui::TextEditingController text;
  auto* field = place(new ui::Dialog2FaField(ctx(), text, [] {}, QStringLiteral("Code"),
                                             QStringLiteral("Wrong code"), {}));
  // Seven digits also raise the field's own length error, but the caller's text goes first and
  // keeps it out of sight.
  type(field->codeField().textField(), QStringLiteral("1234567"));
  EXPECT_EQ(field->codeField().shownError(), QStringLiteral("Wrong code"));
  // Clearing the caller's error uncovers the length error, which shows that it was kept and not
  // overwritten.
  field->codeField().setErrorText(std::nullopt);
  EXPECT_EQ(field->codeField().shownError(), QStringLiteral("2FA code must be 6 digits."));
}

TEST_F(Inputs, EmailCodeIsReadyAtSixCharactersOfAnyKind) {
  ui::TextEditingController text;
  int ready = 0;
  auto* field = place(new ui::DialogEmailCodeField(ctx(), text, std::nullopt, [] {}, [&] { ++ready; }));
  auto& input = field->codeField().textField();
  // Letters count here, unlike in the two-factor field: only the length of six matters.
  type(input, QStringLiteral("ab12cd"));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(field->isReady());
  type(input, QStringLiteral("ab12cde"));
  EXPECT_EQ(field->codeField().shownError(), QStringLiteral("Email verification code must be 6 characters."));
  type(input, QStringLiteral("ab1"));
  EXPECT_EQ(field->codeField().shownError(), std::nullopt);
  // Neither the seven characters nor the three raised the count, so it still stands at one from
  // the first entry.
  EXPECT_EQ(ready, 1);
}

TEST_F(Inputs, CodeFieldsTakeTheFocusAfterFiftyMilliseconds) {
  ui::TextEditingController text;
  auto* field = place(new ui::DialogEmailCodeField(ctx(), text, std::nullopt, [] {}, [] {}));
  auto& line = field->codeField().textField().field();
  // Starts without focus, so that the focus seen below can only come from the delayed request.
  line.clearFocus();
  // A widget reports hasFocus only while its window is active, so the window is activated before
  // the clock moves.
  engine_->window()->activateWindow();
  crv_test::drain_events(std::chrono::milliseconds(5));
  clock_->advance(std::chrono::milliseconds(50));
  EXPECT_TRUE(crv_test::run_until([&] { return line.hasFocus(); }));
  // A field that is gone asks nothing of a later tick.
  delete field;
  clock_->advance(std::chrono::milliseconds(100));
}

TEST_F(Inputs, PasswordStartsHiddenAndTheEyeRevealsIt) {
  ui::TextEditingController text(QStringLiteral("secret"));
  auto* password = place(new ui::PasswordWidget(ctx(), text, false));
  EXPECT_EQ(password->textField().field().echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->revealButton().icon().kind(), ui::IconKind::visibilityOff);
  // Emitting the signal runs the button's handler without a mouse event or any need for layout.
  emit password->revealButton().clicked();
  EXPECT_TRUE(password->revealed());
  EXPECT_EQ(password->textField().field().echoMode(), QLineEdit::Normal);
  EXPECT_EQ(password->revealButton().icon().kind(), ui::IconKind::visibility);
  EXPECT_EQ(password->textField().field().text(), QStringLiteral("secret"));
  EXPECT_EQ(password->textField().field().placeholderText(), QStringLiteral("Enter your password"));
}

TEST_F(Inputs, ComboBoxReportsOnlyAChangedChoice) {
  QStringList chosen;
  // The starting key "zz" is not among the keys, so the box falls back to the first entry, Alpha.
  // Two entries share the label Beta, to test how a label is turned back into a key.
  auto* combo = place(new ui::ComboBox({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                       {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Beta")},
                                       QStringLiteral("zz"), [&](const QString& key) { chosen << key; }));
  EXPECT_EQ(combo->shownLabel(), QStringLiteral("Alpha"));
  // Entry 0 is already the current choice, so picking it again reports nothing.
  emit combo->dropDown().activated(0);
  EXPECT_TRUE(chosen.isEmpty());
  emit combo->dropDown().activated(2);  // the key of the first equal label
  // The previous pick resolved to "b" and not "c", so entry 1 is now the current choice and this
  // adds no second report.
  emit combo->dropDown().activated(1);
  EXPECT_EQ(chosen, QStringList{QStringLiteral("b")});

  QStringList none;
  auto* off = place(new ui::ComboBox({QStringLiteral("a"), QStringLiteral("b")},
                                     {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("b"),
                                     [&](const QString& key) { none << key; }, false));
  EXPECT_EQ(off->shownLabel(), QStringLiteral("B"));
  // The last constructor argument, false, turns reporting off: even a signal for a different entry
  // must not reach the callback, though the label is still shown.
  emit off->dropDown().activated(0);
  EXPECT_TRUE(none.isEmpty());
}

using SmallWidgets = Inputs;

TEST_F(SmallWidgets, SidePanelWidthIsStoredClampedAndLimitedByItsRow) {
  struct Case {
    const char* stored;
    double start;
  };
  // A stored number is clamped to 150 to 300, so "400" gives 300 and "100" gives 150. Text that is
  // no number gives the default of 200, and so does "inf", which Qt would parse as a double.
  for (const auto& c : {Case{"400", 300}, Case{"wide", 200}, Case{"", 200}, Case{"100", 150}, Case{"inf", 200}}) {
    SCOPED_TRACE(c.stored);
    set_local_option(QStringLiteral("ab-tags-panel-width"), QString::fromLatin1(c.stored));
    ui::ResizableSidePanel panel(ctx(), QStringLiteral("ab-tags-panel-width"), 200, new QWidget);
    EXPECT_EQ(panel.storedWidth(), c.start);
  }
  EXPECT_EQ(ui::ResizableSidePanel::maxWidthFor(400), 156);
  // A narrow row cannot push the limit below the minimum width of 150.
  EXPECT_EQ(ui::ResizableSidePanel::maxWidthFor(300), 150);

  // The loop above left its last case in this option, so it is set again before the second panel
  // reads it.
  set_local_option(QStringLiteral("ab-tags-panel-width"), QStringLiteral("400"));
  auto* row = place(new ui::ResizablePanelRow);
  auto* child = new QWidget;
  auto* panel = new ui::ResizableSidePanel(ctx(), QStringLiteral("ab-tags-panel-width"), 200, child);
  row->addWidget(panel);
  row->addWidget(new QWidget, 1);
  row->resize(400, 200);
  // The stored 400 is first clamped to 300 and then cut to 156 by the 400 pixel row. Layout
  // happens through the event loop, hence the wait.
  EXPECT_TRUE(crv_test::run_until([&] { return child->width() == 156; })) << child->width();
  EXPECT_EQ(panel->handle().width(), 12);

  // A drag starts from what is shown, and the end of it stores a whole number.
  panel->dragBy(10.4);
  // 156 shown plus 10.4 makes 166.4. Starting from the clamped 300 would have given 310.4, so the
  // handle would jump. The row's limit of 156 does not cap the stored value.
  EXPECT_DOUBLE_EQ(panel->storedWidth(), 166.4);
  panel->endDrag();
  corvalis_core::test::wait_for_replies();
  EXPECT_TRUE(crv_test::run_until([&] { return local_option(QStringLiteral("ab-tags-panel-width")) == "166"; }));
  // Taking 100 off would leave about 66, so the minimum of 150 applies to drags too.
  panel->dragBy(-100);
  EXPECT_EQ(panel->storedWidth(), 150);
}

TEST_F(SmallWidgets, TypeToSearchBuffer) {
  ui::TimeoutStringBuffer buffer(*clock_);
  using A = ui::ListSearchAction;
  struct Step {
    int after_ms;
    const char* typed;
    A action;
    const char* buffer;
  };
  // The buffer is lower-cased, and repeating its single letter asks for the next match without
  // growing it. A key 1500 ms after the last one still extends the text, while 1501 ms starts
  // afresh. The repeated "d" restarts the timeout: "o" comes 1600 ms after the first "D" and still
  // makes "do".
  const Step steps[] = {
      {2000, "D", A::search, "d"}, {100, "d", A::next, "d"},  {1500, "o", A::search, "do"},
      {100, "c", A::search, "doc"}, {1501, "c", A::search, "c"}, {0, "c", A::next, "c"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.typed);
    clock_->advance(std::chrono::milliseconds(s.after_ms));
    EXPECT_EQ(buffer.input(QString::fromLatin1(s.typed)), s.action);
    EXPECT_EQ(buffer.buffer(), QString::fromLatin1(s.buffer));
  }
}

TEST_F(SmallWidgets, TypeToSearchListenerSkipsControlCharacters) {
  ui::TimeoutStringBuffer buffer(*clock_);
  QStringList searched;
  QStringList next;
  auto* list = new QWidget;
  place(new ui::ListSearchActionListener(buffer, list, [&](const QString& t) { next << t; },
                                         [&](const QString& t) { searched << t; }));
  // The clock never moves, so all keys fall in one timeout window. The backspace carries the text
  // "\b"; had it entered the buffer, the second "a" would not count as a repeat and "B" would not
  // give "ab".
  for (auto [k, text] : {std::pair{Qt::Key_A, "a"}, std::pair{Qt::Key_Backspace, "\b"}, std::pair{Qt::Key_A, "a"},
                         std::pair{Qt::Key_B, "B"}}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(list, &press);
  }
  EXPECT_EQ(searched, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
  EXPECT_EQ(next, QStringList{QStringLiteral("a")});
}

QString png_data_text() {
  return QStringLiteral("data:image/png;base64,") +
         QString::fromLatin1(ui_test::solid_png(QSize(4, 4), Qt::red).toBase64());
}

TEST_F(SmallWidgets, AvatarFallsBackForTextsThatAreNoImage) {
  // These cover blank text, a data URI without its comma, a payload that is not base64, and
  // schemes that are not accepted, including local files.
  for (const QString& avatar : {QString(), QStringLiteral("   "), QStringLiteral("data:image/png;base64"),
                               QStringLiteral("data:image/png;base64,@@notbase64@@"), QStringLiteral("ftp://x/y.png"),
                               QStringLiteral("file:///etc/passwd")}) {
    SCOPED_TRACE(avatar.toStdString());
    auto* fallback = new QWidget;
    QWidget* shown = ui::buildAvatarWidget(avatar, 32, std::nullopt, fallback);
    // The very pointer passed in comes back, so the single delete below frees it.
    EXPECT_EQ(shown, fallback);
    delete shown;
  }
  auto* fallback = new QWidget;
  // The leading space must be ignored, and the 4 by 4 image must fill the requested 32 by 32.
  std::unique_ptr<QWidget> shown(ui::buildAvatarWidget(QStringLiteral(" ") + png_data_text(), 32, 4, fallback));
  EXPECT_NE(shown.get(), fallback);
  EXPECT_EQ(shown->size(), QSize(32, 32));
  EXPECT_TRUE(ui::decodeDataImage(png_data_text()).has_value());
}

TEST_F(SmallWidgets, LogoTakesTheFirstAssetThatLoadsPerBrightness) {
  QStringList asked;
  // Only the second name loads, so the list of names shows both the order of the attempts and that
  // reading the image again does not ask the loader again.
  ui::Logo logo([&](const QString& name) -> std::optional<QImage> {
    asked << name;
    if (name == QLatin1String("assets/logo.png")) return QImage(600, 60, QImage::Format_RGB32);
    return std::nullopt;
  });
  logo.setParent(ui::appShell(ctx())->page());
  ASSERT_TRUE(logo.image());
  EXPECT_EQ(logo.image()->width(), 600);
  EXPECT_EQ(asked, (QStringList{QStringLiteral("assets/logo_light.png"), QStringLiteral("assets/logo.png")}));
  // The 600 by 60 image is scaled to 300 by 30, keeping its shape; the added 24 and 12 are space
  // around it.
  EXPECT_EQ(logo.sizeHint(), QSize(300 + 24, 30 + 12));

  ui::Logo nothing([](const QString&) { return std::nullopt; });
  EXPECT_FALSE(nothing.image());
  EXPECT_EQ(nothing.sizeHint(), QSize(0, 0));
}

TEST_F(SmallWidgets, ErrorBannerIsHiddenWhileLoadingOrWithoutError) {
  int closed = 0;
  auto* banner = new ui::ErrorBanner(ctx(), [&] { ++closed; }, ui::appShell(ctx())->page());
  EXPECT_TRUE(banner->isHidden());
  banner->setErrorText(QStringLiteral("Failed to pull"));
  EXPECT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->textLabel().toolTip(), QStringLiteral("Failed to pull"));
  banner->setLoading(true);
  EXPECT_TRUE(banner->isHidden());
  banner->setLoading(false);
  // The button is found by its object name, so renaming it makes findChild return null here.
  banner->findChild<QPushButton*>(QStringLiteral("errorBannerClose"))->click();
  EXPECT_EQ(closed, 1);
}

TEST_F(SmallWidgets, FixedWidthButtonShrinksItsLabelAndTaps) {
  int taps = 0;
  auto* shortLabel = place(new ui::FixedWidthButton(ctx(), QStringLiteral("Install"), [&] { ++taps; }));
  auto* longLabel = place(new ui::FixedWidthButton(ctx(), QStringLiteral("A very long label that cannot fit"), {}));
  EXPECT_EQ(shortLabel->width(), 150);
  EXPECT_EQ(shortLabel->labelPixelSize(), 20);
  // The width stays at 150 whatever the label, so a long text gives way by going from 20 down to
  // 12 pixels.
  EXPECT_EQ(longLabel->labelPixelSize(), 12);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(shortLabel, &press);
  EXPECT_TRUE(shortLabel->pressed());
  // The last button argument is the state after the event, so a release of the only pressed button
  // carries NoButton.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(shortLabel, &release);
  EXPECT_FALSE(shortLabel->pressed());
  EXPECT_EQ(taps, 1);
}

TEST_F(SmallWidgets, HoverFollowsEnterAndLeave) {
  int taps = 0;
  auto* button = place(new ui::FixedWidthButton(ctx(), QStringLiteral("Install"), [&] { ++taps; }));
  // The widget outlives the test body, and the window may be told of the real pointer later.
  auto told = std::make_shared<std::vector<bool>>();
  auto* turning = place(new ui::AnimatedRotationWidget({}, [told](bool hovered) { told->push_back(hovered); },
                                                       new ui::IconView(ui::IconKind::hourglass, 28)));
  const auto enter = [](QWidget* w) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &event);
  };
  const auto leave = [](QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
  };
  enter(button);
  EXPECT_TRUE(button->hovered());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  // Leaving ends the press: a release back over the button is no tap.
  leave(button);
  EXPECT_FALSE(button->hovered());
  EXPECT_FALSE(button->pressed());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // The leave already cleared the pressed state, so this release has no press to complete.
  QApplication::sendEvent(button, &release);
  EXPECT_EQ(taps, 0);

  // Drops any hover reported while the widget was being shown, so only the two events below are
  // compared.
  told->clear();
  enter(turning);
  leave(turning);
  EXPECT_EQ(*told, (std::vector<bool>{true, false}));
}

}  // namespace
