// The file-transfer log of the connection manager's side page.
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "base/value_helpers.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/pages/server_page.h"
#include "desktop/pages/server_page_card_internal.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/server_model.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

// ---- file-transfer log -------------------------------------------------------------------------

FileTransferLogPage::FileTransferLogPage(WindowContext& ctx, CmFileModel& model, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(&model) {
  setObjectName(QStringLiteral("fileTransferLogPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  list_ = column;
  // The page follows the model by rebuilding as a whole; the direct call below fills it for the
  // state that holds already.
  connect(&model, &CmFileModel::currentChanged, this, &FileTransferLogPage::rebuild);
  rebuild();
}

namespace {

class LogCard : public QWidget {
 public:
  // cardTexts() finds the entries by this name, so a change here has to be made there too.
  LogCard() { setObjectName(QStringLiteral("cmFileLogCard")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The colour is looked up at each paint, so a repaint after a theme change picks up the new
    // one.
    painter.fillPath(path, MyTheme::of(*this).cardColor);
  }
};

}  // namespace

// Replaces the whole content: either one card that says nothing is going on, or a scroll area with
// a card per entry. Whichever it is, content_ points to it and list_ holds it, ready for the next
// clearLayout(). As the scroll area is a new one each time, its scroll position starts over with
// every change.
void FileTransferLogPage::rebuild() {
  clearLayout(list_, content_);
  if (!model_) return;
  const CmFileLogTable* table = model_->currentJobTable();
  const ThemeData& theme = MyTheme::of(*this);
  const QColor iconColour = theme.dark ? QColor(Qt::white) : QColor(0x61, 0x61, 0x61);
  // A missing table and an empty one look the same to the user.
  if (!table || table->empty()) {
    auto* card = new LogCard;
    // Not a log entry: cardTexts() leaves it out.
    card->setObjectName(QStringLiteral("cmFileLogEmpty"));
    auto* v = new QVBoxLayout(card);
    v->addStretch(1);
    auto* icon = new GlyphView(Glyph::fileTransfer, 60, iconColour);
    v->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = plainLabel(translate(ctx_, QStringLiteral("No transfers in progress")));
    text->setObjectName(QStringLiteral("noTransfers"));
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    text->setFont(font);
    text->setAlignment(Qt::AlignCenter);
    v->addWidget(text);
    v->addStretch(1);
    content_ = card;
    list_->addWidget(card);
    return;
  }
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  // Cards appear in the table's own order; nothing is sorted here.
  for (const CmFileLog& entry : *table) {
    auto* card = new LogCard;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(8, 8, 8, 8);
    auto* iconLabel = new QWidget;
    iconLabel->setFixedWidth(50);
    auto* iconColumn = new QVBoxLayout(iconLabel);
    iconColumn->setContentsMargins(0, 0, 0, 0);
    iconColumn->setSpacing(2);
    // What the left column shows for an action. No glyph or a null label leaves that part out; the
    // label is the untranslated key.
    struct Look {
      std::optional<Glyph> glyph;
      double rotation;
      const char* label;
    };
    Look look{std::nullopt, 0, nullptr};
    switch (entry.action) {
      // Neither icon nor label, but the column keeps its width of 50, so the file names still line
      // up with those of the other cards.
      case CmFileAction::none: break;
      // The words take the remote side as the doer: what goes from remote to local reads "Send",
      // the other way "Receive". Both use the same arrow, turned by 180 degrees for the second.
      case CmFileAction::remoteToLocal: look = {Glyph::arrow, 0, "Send"}; break;
      case CmFileAction::localToRemote: look = {Glyph::arrow, 180, "Receive"}; break;
      case CmFileAction::remove: look = {Glyph::remove, 0, "Delete"}; break;
      case CmFileAction::createDir: look = {Glyph::newFolder, 0, "Create Folder"}; break;
      case CmFileAction::rename: look = {Glyph::moved, 0, "Rename"}; break;
    }
    if (look.glyph) iconColumn->addWidget(new GlyphView(*look.glyph, 24, iconColour, look.rotation), 0, Qt::AlignHCenter);
    if (look.label) {
      auto* label = plainLabel(translate(ctx_, QString::fromLatin1(look.label)));
      label->setObjectName(QStringLiteral("actionLabel"));
      label->setAlignment(Qt::AlignCenter);
      // The column is 50 wide: a longer label ("Create Folder") breaks between its words.
      label->setWordWrap(true);
      QFont small = label->font();
      small.setPixelSize(11);
      label->setFont(small);
      iconColumn->addWidget(label);
    }
    iconColumn->addStretch(1);
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(entry.fileName);
    name->setWordWrap(true);
    name->setObjectName(QStringLiteral("fileName"));
    texts->addWidget(name);
    // The test for a size above zero also protects the division for the bar below; a running job
    // of unknown or zero size gets neither speed nor bar.
    const bool progress = entry.totalSize > 0 && entry.state == JobState::inProgress;
    // Returns the label it was given, so that it can be styled within the addWidget() call.
    const auto grey = [](QLabel* label) {
      QFont small = label->font();
      small.setPixelSize(11);
      label->setFont(small);
      label->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
      return label;
    };
    if (entry.totalSize > 0) {
      texts->addWidget(grey(plainLabel(translate(ctx_, QStringLiteral("Total")) + QStringLiteral(" ") +
                                       readableFileSize(static_cast<double>(entry.totalSize)))));
    }
    if (progress) {
      texts->addWidget(grey(plainLabel(translate(ctx_, QStringLiteral("Speed")) + QStringLiteral(" ") +
                                       readableFileSize(entry.speed) + QStringLiteral("/s"))));
    }
    // A running transfer is told by its speed and bar, so the state text appears only for the
    // other states, and only for transfers.
    if (entry.isTransfer() && entry.state != JobState::inProgress) {
      auto* state = grey(plainLabel(translate(ctx_, entry.display(ctx_))));
      state->setObjectName(QStringLiteral("state"));
      texts->addWidget(state);
    }
    if (progress) {
      auto* bar = new QProgressBar;
      bar->setObjectName(QStringLiteral("progress"));
      // The bar counts in thousandths for a smoother advance, while its text is in whole percent.
      // With 1 of 3 bytes done the bar stands at 333 and reads "33%"; at 996 of 1000 it stands at
      // 996 and already reads "100%".
      bar->setRange(0, 1000);
      const double share = static_cast<double>(entry.finishedSize) / static_cast<double>(entry.totalSize);
      bar->setValue(static_cast<int>(std::lround(share * 1000)));
      bar->setFormat(QString::number(std::lround(share * 100)) + QStringLiteral("%"));
      bar->setAlignment(Qt::AlignCenter);
      bar->setFixedHeight(16);
      texts->addWidget(bar);
    }
    row->addLayout(texts, 1);
    v->addWidget(card);
  }
  // Takes up the spare height, so that a few cards stay at the top at their natural size.
  v->addStretch(1);
  scroll->setWidget(inner);
  content_ = scroll;
  list_->addWidget(scroll);
}

// Reads the texts back from the widgets as they stand, one list per entry: the labels first, then
// the bar's percentage if there is one. With no content or no transfers the result is empty.
std::vector<QStringList> FileTransferLogPage::cardTexts() const {
  std::vector<QStringList> out;
  if (!content_) return out;
  // The search goes through all levels below content_, so it finds the cards inside the scroll
  // area; content_ itself is not part of it.
  for (auto* card : content_->findChildren<QWidget*>(QStringLiteral("cmFileLogCard"))) {
    QStringList texts;
    for (auto* label : card->findChildren<QLabel*>()) texts << label->text();
    if (auto* bar = card->findChild<QProgressBar*>()) texts << bar->format();
    out.push_back(texts);
  }
  return out;
}

}  // namespace ui
