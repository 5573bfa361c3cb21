// The one rule of a job's state: which changes it takes and which it
// refuses, and the session's operations that used to go around it.
#include "file_jobs_support.h"
#include "models/job_controller.h"

namespace {

using ui::JobState;

// Each row asks for one change and checks both the answer and the state left behind. Only none and
// paused lead to inProgress, while done and error can still replace each other, because a late
// report may correct how a job ended.
TEST(JobStateRule, OnlyAJobNotYetStartedStartsAndNothingGoesBackToWaitingOrPaused) {
  struct Row {
    const char* name;
    JobState from;
    JobState to;
    bool taken;
  };
  // Asking for the state a job already has counts as taken: done to done answers true, although
  // nothing changes.
  const Row rows[] = {
      {"a removal starts", JobState::none, JobState::inProgress, true},
      {"a stored job resumes", JobState::paused, JobState::inProgress, true},
      {"a finished job does not start again", JobState::done, JobState::inProgress, false},
      {"a failed job does not start again", JobState::error, JobState::inProgress, false},
      {"a transfer finishes", JobState::inProgress, JobState::done, true},
      {"a transfer fails", JobState::inProgress, JobState::error, true},
      {"a failed upload finishes later", JobState::error, JobState::done, true},
      {"a late error of a finished job", JobState::done, JobState::error, true},
      {"a paused job cancelled with its batch", JobState::paused, JobState::done, true},
      {"no way back to waiting", JobState::inProgress, JobState::none, false},
      {"a finished job never waits", JobState::done, JobState::none, false},
      {"only a stored job is paused", JobState::inProgress, JobState::paused, false},
      {"a waiting removal is not paused", JobState::none, JobState::paused, false},
      {"the same state again", JobState::done, JobState::done, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // setJobState works on the variable it is given, so every row starts from its own copy of the
    // from state.
    JobState state = row.from;
    EXPECT_EQ(ui::setJobState(state, row.to), row.taken);
    // A refusal has to leave the state alone: paused asked of an inProgress job answers false and
    // the job stays inProgress.
    EXPECT_EQ(state, row.taken ? row.to : row.from);
  }
}

// Runs the same rule through a session's job controller, where events and user actions reach the
// jobs.
class JobStateSession : public file_jobs_test::FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    ffi_ = &idle();
  }
  ui::JobController& jobs() { return ffi_->fileModel().jobController(); }
  // getJob gives a position in jobTable, not the job itself. The lookup is repeated at each use,
  // so no reference is held while the controller changes the table.
  ui::JobProgress& job(int id) { return jobs().jobTable.at(static_cast<size_t>(jobs().getJob(id))); }

  ui::FFI* ffi_ = nullptr;
};

TEST_F(JobStateSession, AResumeOfAFinishedOrFailedTransferLeavesItsRowAsItEnded) {
  const ui::Entry file{.entryType = 4, .name = "f", .path = "/src/f", .size = 4096, .modifiedTime = 0};
  const int finished = jobs().addTransferJob(file, false);
  // jobDone is a task, so the test makes sure it has completed before going on; otherwise the
  // resume below could meet a job that is still running.
  auto done = file_jobs_test::launch(jobs().jobDone(evt({{"id", QString::number(finished)}, {"file_num", "0"}})));
  ASSERT_TRUE(done->has_value());
  const int failed = jobs().addTransferJob(file, false);
  jobs().jobError(evt({{"id", QString::number(failed)}, {"err", "Disk full"}, {"file_num", "0"}}));

  // Both jobs have ended by now, one as done and one as error. A resume asks for inProgress, which
  // the table above refuses from either state.
  jobs().resumeJob(finished);
  jobs().resumeJob(failed);
  EXPECT_EQ(job(finished).state, JobState::done);
  EXPECT_TRUE(job(finished).getStatus(ctx()).startsWith("Finished")) << job(finished).getStatus(ctx()).toStdString();
  EXPECT_EQ(job(failed).state, JobState::error);
  // The error text is checked besides the state, since a resume that cleared it would leave a
  // failed row without its reason.
  EXPECT_EQ(job(failed).err, "Disk full");
}

}  // namespace
