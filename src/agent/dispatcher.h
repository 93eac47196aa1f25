#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/background_listings.h"
#include "agent/generator.h"
#include "agent/handover_queue.h"
#include "agent/master_records.h"
#include "agent/wake_up.h"
#include "common/task_manager.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/http/transport.h"

namespace agent {

// The pauses of the generation and update loops. The generation loop's are the longest it
// waits: the pool getting room, a budget's next second, a new slice or a finished listing end
// them early. The update loop's interval ends early once a slice's last task has ended.
struct DispatchTimings {
  std::chrono::milliseconds after_pass{10000};
  std::chrono::milliseconds idle{5000};     // nothing ready, or the refresh failed
  std::chrono::milliseconds paused{10000};  // generation paused by failing reports
  std::chrono::milliseconds report_interval{10000};
  std::chrono::milliseconds report_retry{1000};
  // The pause before a failed local listing is tried again, doubled after each failure in a
  // row up to after_pass.
  std::chrono::milliseconds listing_retry{1000};
  // The longest the last report (with the wait for a report in flight) may take, and the
  // longest the quit request may take after it.
  std::chrono::milliseconds stop_request{3000};
};

// Minutes since the local midnight.
int LocalMinuteOfDay();

// Lists a "FILESYSTEM" migration's directory and tells the master of its slices; run on a
// thread of its own, beside the dispatch passes, before the migration has any listing. True
// once the master has the listing; a failed one is tried again after a pause.
using FileSystemListing = std::function<bool(MigrationTaskInfo& record)>;

struct DispatchDeps {
  common::TaskManager& tasks;
  // The master's client, for reports and the quit request.
  std::shared_ptr<AgentClient> master;
  platform::http::Transport& downloads;
  const platform::Clock& clock = platform::SystemClock();
  std::function<int()> minute_of_day = LocalMinuteOfDay;
  DispatchTimings timings = {};
  FileSystemListing file_system_listing = nullptr;
};

// One migration's part of a progress report, with the record whose counts it carries. A
// record rebuilt meanwhile from the master's checkpoint (registration after a token expiry
// that found the master holding other progress, a migration dropped and listed again), or
// about to be (SupersededByMaster), resumes from the master's record, so the part is then
// dropped instead of sent, and an answer never moves a record it was not built from.
struct ReportPart {
  UpdateTaskReqItem item;
  std::weak_ptr<MigrationTaskInfo> record;
};
using ProgressReport = std::vector<ReportPart>;

// Folds a later walk into an earlier report that was not delivered: a migration's counts are
// the later ones (they only grow), its failed objects those of both walks.
void MergeReports(ProgressReport& earlier, ProgressReport later);

// The generator's dispatch and report side: the generation loop with its producer and
// consumers, the update loop with its checkpoint walk, and the stop with the quit request.
// Settings come from Cfg; the reloaded ones are read with LoadShared. The tracker's records
// are read through its WithRecords, or RecordsOnGenerationThread on the generation thread;
// the stop flags live here, next to the loops that read them.
class Dispatcher {
 public:
  Dispatcher(AgentGenerator& generator, DispatchDeps deps);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Refresh, then a dispatch pass, until Stop.
  void TaskGeneratorLoop();
  // A progress report every report interval until Stop; failed reports are resent and, past
  // StopGenWhenMaxRetry failures in a row, pause the generation loop.
  void TaskUpdateLoop();
  // Ends both loops and closes the master client to every other request, sends one last
  // progress report (with what a report cut short by the stop did not deliver) and the quit
  // request, each bounded in time, and, once the master took the quit, deletes the local
  // slice files (except those named "...data") with the migrations' folders.
  platform::Result<void> Stop();

  // One dispatch pass over the ready migrations inside their daily window.
  void dispatchPass() { dispatchPass(readyRecords()); }
  // One migration's turn in a pass.
  void dispatchRecord(MigrationTaskInfo& record);
  // Set by Stop; the generation, update, feeding and reading loops end when they see it.
  bool stopped() const { return stop_.load(); }
  // Set while reports keep failing; the generation loop pauses meanwhile.
  bool generationPaused() const { return stopGenerator_.load(); }

  // Moves buffered tasks into the pool; CodeOK, or the pool's refusal code.
  common::MigrationErrorCodeType sendTaskTotaskManager(MigrationTaskInfo& record);
  // The checkpoint walk: one report part per migration. With `carried`, a report not yet
  // delivered that the walk is to be merged into, a migration's walk ends before the two
  // together name more failed objects than one report may.
  ProgressReport updateDispatchCheckPoint(const ProgressReport* carried = nullptr);
  // Sends the parts of the report whose records are still the tracker's, with the token of
  // the registration that made those records, and applies the master's answer to them. With
  // no such part left nothing is sent and the report counts as delivered. A report refused
  // for an expired token registers again, so that the same report, sent again, carries the
  // new token.
  platform::Result<void> taskUpdate(const ProgressReport& report);

 private:
  using RecordQueue = HandOverQueue<std::shared_ptr<MigrationTaskInfo>>;

  // Why the generation loop was woken.
  enum WakeReason : unsigned { kPoolRoom = 1, kSliceInstalled = 2, kListingEnded = 4, kListingFailed = 8 };

  // The loops' pauses. Listeners of the pool, the ledgers and the listings hold them, so a
  // late notification never reaches a dispatcher that is gone. Wake has both look at the
  // stop flag, so a stop ends them at once.
  struct LoopWakeUps {
    explicit LoopWakeUps(const std::atomic<bool>& stop)
        : generation(std::make_shared<WakeUp>(stop)), report(std::make_shared<WakeUp>(stop)) {}
    void Wake() {
      generation->Wake();
      report->Wake();
    }
    std::shared_ptr<WakeUp> generation;
    std::shared_ptr<WakeUp> report;
  };

  // What the turns of a pass left to do, for the pause after it. Turns run on several
  // consumers at once.
  struct PassOutcome {
    // A migration waits for room in the pool: refused by it, or it has more lines to read.
    std::atomic<bool> wantsRoom{false};
    // The earliest monotonic millisecond at which a migration can go on: a budget that
    // refused a task admits again, or a failed listing may be tried again.
    std::atomic<int64_t> dueAt{kNothingDue};
    static constexpr int64_t kNothingDue = INT64_MAX;
    void Reset() {
      wantsRoom.store(false);
      dueAt.store(kNothingDue);
    }
    // Keeps the earliest of the times noted in the pass.
    void NoteDue(int64_t millis);
  };

  // The migrations a pass works on; on the generation thread.
  std::vector<std::shared_ptr<MigrationTaskInfo>> readyRecords();
  // The pause after a pass: until there is something to do, at most after_pass.
  unsigned waitAfterPass();
  // Has the update loop woken once every task of the record's slice has ended, when reading
  // reached the slice's end. The caller holds the buffer lock.
  void awaitSliceEnd(MigrationTaskInfo& record);
  // The record a part was built from, while `records` (the tracker's, read under its lock)
  // still holds it and the master still holds the progress it acknowledged (takes the
  // record's buffer lock).
  static std::shared_ptr<MigrationTaskInfo> currentRecord(const DispatchMap& records, const ReportPart& part);
  // expiredToken, when given, is set to the token the master refused as expired.
  platform::Result<void> sendReport(const ProgressReport& report, AgentClient& via,
                                                  std::string* expiredToken = nullptr);
  void sendLastReport(std::chrono::steady_clock::time_point deadline);
  // A migration that is done needs none of its local files any more.
  void removeFilesOfDoneMigrations(const ProgressReport& report);
  void dispatchPass(const std::vector<std::shared_ptr<MigrationTaskInfo>>& ready);
  void dispatchProducer(RecordQueue& queue, const std::vector<std::shared_ptr<MigrationTaskInfo>>& ready);
  void dispatchConsumer(RecordQueue& queue);
  void feedSliceRecord(MigrationTaskInfo& record);
  void startListing(MigrationTaskInfo& record);

  AgentGenerator& generator_;
  DispatchDeps deps_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopGenerator_{false};
  LoopWakeUps sleeper_{stop_};
  PassOutcome outcome_;
  // Wakes the pause after a pass when a clock moved by hand moves, as real time would.
  std::shared_ptr<const std::function<void()>> clockMoved_;
  // Held by the update loop while it walks and sends a report, so the stop's last report
  // follows the one in flight; with it, the report the stop cut short.
  std::timed_mutex reportTurn_;
  ProgressReport unsentReport_;
  BackgroundListings listings_;  // last: its threads end before what they use goes
};

// The process's dispatcher over the tracker and the task pool, with DefaultHTTPClient for
// slices and the tracker's master client, so reports and the quit request go where
// registration went. Made once by the agent's start-up wiring, after registration; never
// destroyed.
platform::Result<Dispatcher*> InitDefaultDispatcher(AgentGenerator& generator,
                                                                  common::TaskManager& tasks,
                                                                  FileSystemListing file_system_listing = nullptr);
// Null until InitDefaultDispatcher succeeded.
Dispatcher* DefaultDispatcher();

}  // namespace agent
