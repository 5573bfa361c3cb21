/*
 * Runs the page of one file transfer session. The constructor creates the session, starts it, and
 * places a local pane, a remote pane and a job list side by side. The job list follows the job
 * controller's table: each change signal leads to rebuildJobs, which updates the rows in place or
 * makes them anew. Files dropped on the remote pane reach handleDragDone through the event filter
 * and are sent by the local controller. The destructor removes the panes and leaves the closing to
 * a coroutine that outlives the page.
 */
#include "desktop/files/file_manager_page.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/value_helpers.h"
#include "desktop/files/file_manager_view.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/file_model.h"
#include "models/model.h"
#include "widgets/dialog/session_dialog_prompts.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

constexpr int kDirType = 1;

// Closes a session after its page has gone. The session pointer, wake key and tag are taken by
// value, so they last until the final step, whatever happens to the page. The model closes before
// the session because its closing still belongs to a running session; the dialogs and the wake
// lock are released after both.
QCoro::Task<void> closeAndRelease(WindowContext& ctx, std::shared_ptr<FFI> ffi, QString wakeKey, QString tag) {
  auto modelClosed = ffi->fileModel().close();
  co_await modelClosed;
  auto sessionClosed = ffi->close();
  co_await sessionClosed;
  sessionDialogs(*ffi).dismissAll();
  WakelockManager::disable(ctx, wakeKey);
  if (auto* ffis = ctx.lookup<FileTransferFfis>()) {
    const auto it = ffis->byTag.find(tag);
    // A newer page for the same peer may have put its own session under this tag while the old one
    // was closing. The entry is erased only if it still leads to this session.
    if (it != ffis->byTag.end() && it->second.lock() == ffi) ffis->byTag.erase(it);
  }
}

// A card of the job list: the theme's card colour, corner radius 15.
class JobCard : public QWidget {
 public:
  JobCard() { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 15, 15);
    p.fillPath(path, MyTheme::of(*this).cardColor);
  }
};

// The progress of a running transfer, with its text; the part of the text over the filled bar is white.
class JobProgressBar : public QWidget {
 public:
  JobProgressBar(double share, QString text) {
    setFixedHeight(16);
    setObjectName(QStringLiteral("jobProgress"));
    set(share, std::move(text));
  }
  void set(double share, QString text) {
    // The share scales the filled width, so a value outside 0..1, such as a finished size above
    // the total, must not pass; 1.2 becomes 1.
    share_ = std::clamp(share, 0.0, 1.0);
    text_ = std::move(text);
    setAccessibleName(text_);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath all;
    all.addRoundedRect(rect(), 8, 8);
    p.fillPath(all, MyTheme::of(*this).hoverColor);
    // The text is drawn twice at the same place: first in the normal colour, then in white,
    // clipped to the filled part. At a width of 200 and a share of 0.25 only the pixels from 0 to
    // 50 turn white, so a letter on the border shows both colours.
    const QRectF filled(0, 0, width() * share_, height());
    p.save();
    p.setClipRect(filled);
    p.fillPath(all, QColor::fromRgba(kAccent));
    p.restore();
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, text_);
    p.setClipRect(filled);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  double share_ = 0;
  QString text_;
};

double progressShare(const JobProgress& job) {
  // A total below 1 would divide by zero or give a meaningless share, so it counts as no progress.
  // The cast keeps the fraction: 512 of 2048 gives 0.25.
  return job.totalSize < 1 ? 0.0 : static_cast<double>(job.finishedSize) / job.totalSize;
}

QString progressText(const JobProgress& job) {
  QString text = job.percentText();
  // The speed is added only once a report has come in; until then the percentage stands alone.
  if (job.reported) text += QStringLiteral(" ") + readableFileSize(job.speed) + QStringLiteral("/s");
  return text;
}

bool showsProgress(const JobProgress& job) { return job.type == JobType::transfer && job.state == JobState::inProgress; }

QPushButton* rowButton(const QString& name, const QString& tip, const QString& glyph) {
  auto* b = new QPushButton(glyph);
  b->setObjectName(name);
  b->setToolTip(plainToolTip(tip));
  // A person reads the glyph's tooltip, not the glyph.
  b->setAccessibleName(tip);
  b->setFixedSize(26, 26);
  b->setCursor(Qt::PointingHandCursor);
  // Qt reads eight hex digits as alpha first, so the hover colour is the same red at about 85
  // percent opacity.
  b->setStyleSheet(QStringLiteral("QPushButton{background:#EA4928;color:white;border:none;border-radius:5px;}"
                                  "QPushButton:hover{background:#D9EA4928;}"));
  return b;
}

}  // namespace

// Order matters here: the prompts and the dialog overlay are set up before the session starts, so
// that a dialog raised while connecting finds its place in this page. The panes come after the
// session because they take their controllers from its model.
FileManagerPage::FileManagerPage(WindowContext& ctx, FileManagerPageArgs args,
                                 QPointer<DesktopTabController> tabController, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)), tabController_(std::move(tabController)) {
  setObjectName(QStringLiteral("FileManagerPage"));
  wakeKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ffi_ = std::make_shared<FFI>(ctx_);
  installDialogPrompts(*ffi_);
  // Every dialog of this session opens inside this page, not over the other tabs.
  OverlayKeyState overlay(ctx_);
  overlay.attach(this);
  sessionDialogs(*ffi_).setOverlayState(overlay);
  ffi_->start(args_.id, {.isFileTransfer = true,
                         .password = args_.password,
                         .isSharedPassword = args_.isSharedPassword,
                         .forceRelay = args_.forceRelay,
                         .connToken = args_.connToken,
                         .loginMethod = args_.loginMethod});
  // Runs from the event loop, after the constructor has returned; with `this` as the timer's
  // context it is dropped if the page is destroyed first. The inner callback holds the window
  // context and a guarded tab pointer instead of the page, and does nothing once the tab
  // controller has gone.
  QTimer::singleShot(0, this, [this] {
    QPointer<DesktopTabController> tabs = tabController_;
    WindowContext& c = ctx_;
    const QString peer = args_.id;
    sessionDialogs(*ffi_).showLoading(translate(ctx_, QStringLiteral("Connecting...")), [&c, tabs] {
      if (tabs) closeConnection(c, std::nullopt);
    });
  });
  // Replaces the entry of an earlier session with the same peer. The table does not keep the
  // session alive: closeAndRelease has to lock an entry before comparing it.
  ctx_.state<FileTransferFfis>().byTag[QStringLiteral("ft_") + args_.id] = ffi_;
  WakelockManager::enable(ctx_, wakeKey_);
  debug_print(QStringLiteral("File manager page init success with id ") + args_.id);
  QTimer::singleShot(0, this, [this] {
    // Both the controller and its callback are optional: the controller may be gone by now, and
    // the callback may not have been set.
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto& model = ffi_->fileModel();
  local_ = new FileManagerView(ctx_, model.localController(), *ffi_);
  remote_ = new FileManagerView(ctx_, model.remoteController(), *ffi_);
  // The page watches both panes so that one eventFilter handles drops for the two of them and can
  // tell which one was hit.
  for (auto* pane : {local_, remote_}) {
    pane->setAcceptDrops(true);
    pane->installEventFilter(this);
  }
  // The stretch factors 3, 3 and 2 divide the spare width: 800 pixels go as 300, 300 and 200 when
  // the size hints allow it.
  row->addWidget(local_, 3);
  row->addWidget(remote_, 3);
  jobScroll_ = new QScrollArea;
  jobScroll_->setObjectName(QStringLiteral("jobScroll"));
  jobScroll_->setWidgetResizable(true);
  jobScroll_->setFrameShape(QFrame::NoFrame);
  auto* jobBox = new QWidget;
  auto* jobOuter = new QVBoxLayout(jobBox);
  jobOuter->setContentsMargins(0, 16, 16, 16);
  jobOuter->addWidget(jobScroll_);
  row->addWidget(jobBox, 2);
  connect(&model.jobController(), &JobController::jobTableChanged, this, [this] { rebuildJobs(); });
  // Fills the list at once, since the signal comes only with a later change; an empty table shows
  // the placeholder card.
  rebuildJobs();
}

FileManagerPage::~FileManagerPage() {
  // The panes go first: they stop listening to their controllers while the session still stands.
  delete local_;
  delete remote_;
  // The session is closed in the core only once the model has closed.
  [[maybe_unused]] auto closing =
      closeAndRelease(ctx_, ffi_, wakeKey_, QStringLiteral("ft_") + args_.id);
}

// What decides a row's widgets: while it stays, a change of figures updates the rows in place.
std::vector<std::tuple<int, JobType, JobState, bool>> FileManagerPage::jobRowsShape() const {
  // Example: a transfer that is paused changes its state, which removes the bar and adds a Resume
  // button, so the rows must be rebuilt. A new speed or size leaves this list equal, and so does a
  // changed name.
  std::vector<std::tuple<int, JobType, JobState, bool>> shape;
  for (const auto& job : ffi_->fileModel().jobController().jobTable)
    shape.emplace_back(job.id, job.type, job.state, job.isRemote);
  return shape;
}

void FileManagerPage::rebuildJobs() {
  auto& jobs = ffi_->fileModel().jobController();
  // Progress arrives many times a second; rows made anew on each report took the button a
  // person was pressing away between its press and its release, and the click was lost.
  auto shape = jobRowsShape();
  // The first call has no list yet, and an empty table has no rows to update; both go on to the
  // full rebuild below.
  if (jobList_ && shape == jobRowsShape_ && !shape.empty()) {
    const auto cards = jobList_->findChildren<QWidget*>(QStringLiteral("jobRow"), Qt::FindDirectChildrenOnly);
    // Card i is paired with job i by position alone, which holds because the cards were added in
    // table order. The count check keeps the index within the table.
    if (cards.size() == static_cast<qsizetype>(jobs.jobTable.size())) {
      for (qsizetype i = 0; i < cards.size(); ++i) {
        auto& job = jobs.jobTable[static_cast<size_t>(i)];
        if (auto* name = cards[i]->findChild<QLabel*>(QStringLiteral("jobName"))) {
          name->setToolTip(plainToolTip(job.jobName));
          // Cut on the left, so that the end of a long path, the file's own name, stays readable;
          // the tooltip has the whole name.
          name->setText(name->fontMetrics().elidedText(job.jobName, Qt::ElideLeft, 180));
        }
        if (auto* status = cards[i]->findChild<QLabel*>(QStringLiteral("jobStatus"))) {
          const QString text = job.getStatus(ctx_);
          status->setText(text);
          status->setToolTip(plainToolTip(text));
        }
        // Only a JobProgressBar carries this name (the class has no meta-object of its own).
        if (auto* bar = cards[i]->findChild<QWidget*>(QStringLiteral("jobProgress")))
          static_cast<JobProgressBar*>(bar)->set(progressShare(job), progressText(job));
      }
      return;
    }
  }
  // Stored together with the new rows, so the next call compares against what is really on show.
  jobRowsShape_ = std::move(shape);
  jobList_ = new QWidget;
  jobList_->setObjectName(QStringLiteral("jobList"));
  auto* l = new QVBoxLayout(jobList_);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(5);
  const QColor label = MyTheme::of(*this).tabBarLabelColor;
  if (jobs.jobTable.empty()) {
    auto* card = new JobCard;
    card->setObjectName(QStringLiteral("noTransfers"));
    auto* cl = new QVBoxLayout(card);
    cl->addStretch(1);
    auto* icon = plainLabel(QStringLiteral("⇄"));
    icon->setAlignment(Qt::AlignCenter);
    QFont big = icon->font();
    big.setPixelSize(40);
    icon->setFont(big);
    auto* text = plainLabel(translate(ctx_, QStringLiteral("No transfers in progress")));
    text->setObjectName(QStringLiteral("noTransfersText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    for (auto* w : {icon, text}) {
      QPalette pal = w->palette();
      pal.setColor(QPalette::WindowText, label);
      w->setPalette(pal);
      cl->addWidget(w);
    }
    cl->addStretch(1);
    l->addWidget(card, 1);
  } else {
    for (auto& job : jobs.jobTable) {
      auto* card = new JobCard;
      card->setObjectName(QStringLiteral("jobRow"));
      card->setProperty("jobId", job.id);
      auto* rl = new QHBoxLayout(card);
      rl->setContentsMargins(10, 8, 10, 8);
      // Every type other than a transfer is shown as a deletion; for a transfer the arrow tells
      // the direction, left for a job from the remote side.
      const bool isDelete = job.type != JobType::transfer;
      auto* icon = plainLabel(isDelete ? QStringLiteral("✕") : job.isRemote ? QStringLiteral("←") : QStringLiteral("→"));
      icon->setObjectName(isDelete ? QStringLiteral("deleteIcon") : job.isRemote ? QStringLiteral("downloadIcon")
                                                                                : QStringLiteral("uploadIcon"));
      QPalette pal = icon->palette();
      pal.setColor(QPalette::WindowText, label);
      icon->setPalette(pal);
      rl->addWidget(icon);
      auto* middle = new QVBoxLayout;
      auto* name = plainLabel();
      name->setObjectName(QStringLiteral("jobName"));
      name->setToolTip(plainToolTip(job.jobName));
      name->setMinimumWidth(40);
      name->setText(name->fontMetrics().elidedText(job.jobName, Qt::ElideLeft, 180));
      middle->addWidget(name);
      const QString status = job.getStatus(ctx_);
      auto* statusLabel = plainLabel(status);
      statusLabel->setObjectName(QStringLiteral("jobStatus"));
      statusLabel->setToolTip(plainToolTip(status));
      QFont sf = statusLabel->font();
      sf.setPixelSize(11);
      statusLabel->setFont(sf);
      statusLabel->setStyleSheet(QStringLiteral("color:grey;"));
      middle->addWidget(statusLabel);
      // Whether a row has a bar depends only on type and state. Both are part of the shape, so the
      // in-place update never has to add or remove one.
      if (showsProgress(job)) middle->addWidget(new JobProgressBar(progressShare(job), progressText(job)));
      rl->addLayout(middle, 1);
      // The buttons keep the ID and not the job, because a reference into the table does not
      // survive its changes.
      const int id = job.id;
      if (job.state == JobState::paused) {
        auto* resume = rowButton(QStringLiteral("Resume"), translate(ctx_, QStringLiteral("Resume")), QStringLiteral("⟳"));
        connect(resume, &QPushButton::clicked, this, [this, id] { ffi_->fileModel().jobController().resumeJob(id); });
        rl->addWidget(resume);
      }
      auto* del = rowButton(QStringLiteral("Delete"), translate(ctx_, QStringLiteral("Delete")), QStringLiteral("✕"));
      connect(del, &QPushButton::clicked, this, [this, id] {
        auto& jc = ffi_->fileModel().jobController();
        // The position is looked up at the click, as other jobs may have come or gone since the
        // row was made. A negative index means the job has already left the table; the cancel
        // request is still sent.
        const int index = jc.getJob(id);
        if (index >= 0) {
          jc.jobTable.erase(jc.jobTable.begin() + index);
          jc.refresh();
        }
        [[maybe_unused]] auto cancelled = jc.cancelJob(id);
      });
      rl->addWidget(del);
      l->addWidget(card);
    }
    l->addStretch(1);
  }
  // The scroll area takes ownership of the new list and deletes the previous one, so pointers to
  // old cards must not be kept beyond this call.
  jobScroll_->setWidget(jobList_);
}

bool FileManagerPage::handleDragDone(const QStringList& paths, bool onRemotePane) {
  // A drop on the local pane is accepted but sends nothing.
  if (!onRemotePane) return true;
  EntryList entries;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    // One missing path gives up the whole drop: nothing has been sent yet, because the entries go
    // out together after the loop.
    if (!info.exists()) return false;
    auto e = std::make_shared<Entry>();
    // A folder goes as a directory, so that its empty sub-directories follow it.
    e->entryType = info.isDir() ? kDirType : 4;
    // Empty sections are skipped so that a trailing slash does no harm: "/home/ann/docs/" gives
    // "docs", not an empty name.
    e->name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    e->path = path;
    e->size = info.isDir() ? 0 : info.size();
    e->modifiedTime = 0;
    entries.push_back(e);
  }
  auto& model = ffi_->fileModel();
  [[maybe_unused]] auto sent =
      model.localController().sendFiles(entries, true, model.remoteController().directoryData());
  return true;
}

bool FileManagerPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched != local_ && watched != remote_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::DragEnter) {
    auto* e = static_cast<QDragEnterEvent*>(event);
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    // Returning true keeps the event from the pane itself, also when the drag carries no URLs and
    // is therefore not accepted.
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* e = static_cast<QDropEvent*>(event);
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls()) {
      // Only local files can be sent; a web link dragged from a browser is left out.
      if (url.isLocalFile()) paths << url.toLocalFile();
    }
    handleDragDone(paths, watched == remote_);
    e->acceptProposedAction();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
