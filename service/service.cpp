/*
 * Runs the program as a Windows service and adds or removes its entry with the service manager.
 * StartServiceDispatcher hands ServiceMain to the dispatcher. ServiceMain creates a stop event,
 * registers ServiceControlHandler, reports running and starts a worker that runs the procedure
 * given to SetMainProcedure. It then waits until the event is set or a stop is pending, and
 * EndService posts CloseDown to the worker, joins it and reports stopped. The handler, the wait
 * loop and the worker share state only through the atomics declared here.
 */
#include "service/service.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/eventloop.h"
#include "platform/fsutil.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "service/winerror_names.h"
#include "syslib/win32error.h"

extern char** environ;

namespace service {

// The current SERVICE_* state, written by ServiceMain, the control handler and EndService, and
// read by the wait loop to leave on a stop pending.
std::atomic<int32_t> ServiceState{0};
std::atomic<uint8_t> ServiceRunning{0};
std::atomic<uint8_t> ServicePaused{0};
std::atomic<SERVICE_STATUS_HANDLE> ServiceStatusHandle{0};
std::atomic<HANDLE> ServiceStopEvent{nullptr};
// The worker's thread number, 0 when there is none; EndService swaps it to 0 so each number gets
// CloseDown at most once.
std::atomic<int> ServiceWorkerThread{0};
std::string ServiceNameText;
std::string ServiceDisplayName;
std::string ServiceCommandLine;

namespace {

using platform::text::TrimRight;

constexpr int32_t kCheckPoint = 1;
constexpr int32_t kWaitHint = 1000;

// The procedure the worker runs; when it is empty the worker sets the stop event at once.
std::function<void()> gMain;

// The worker, started and joined on ServiceMain's thread.
std::thread gWorker;
// The worker tells ServiceMain its thread number before it runs Main, so
// that a stop at any moment can post to it.
std::mutex gWorkerMutex;
std::condition_variable gWorkerKnown;
// Reset before each start so the wait below cannot pass on an earlier worker's flag.
bool gWorkerPublished = false;

void Box(const std::string& text, const char* caption) { platform::MessageBox(text, caption); }

// "<name of the last error>" and the rest of the text.
std::string ErrorText(const char* rest) { return Win32ErrorName(0, 0) + rest; }

// Every status this file reports carries no exit code, with the same checkpoint and wait hint.
void Report(int32_t state) { ReportServiceStatus(state, 0, 0, kCheckPoint, kWaitHint); }

// Returns true only once the worker has stored its thread number, so a stop coming right after
// start can still post CloseDown to it.
bool CreateWorkerThread() {
  {
    std::lock_guard lock(gWorkerMutex);
    gWorkerPublished = false;
  }
  try {
    gWorker = std::thread(RunMainInService);
  } catch (const std::system_error& e) {
    // The thread library's error code becomes the last error, as ErrorText reads it.
    syslib::SetLastErrorFromErrno(e.code().value());
    return false;
  }
  std::unique_lock lock(gWorkerMutex);
  // The predicate covers a worker that published before this wait began.
  gWorkerKnown.wait(lock, [] { return gWorkerPublished; });
  return true;
}

// Opens the manager to change services; else the box for missing rights
// or for no manager at all.
bool OpenManager(ServiceManager& scm) {
  if (scm.OpenSCManagerA(STANDARD_RIGHTS_REQUIRED | SC_MANAGER_CREATE_SERVICE)) return true;
  // This second open only tells missing rights apart from no manager at all; it changes nothing.
  if (scm.OpenSCManagerA(STANDARD_RIGHTS_REQUIRED))
    Box("This process requires administrator rights in order to create this service.", "Cannot Create Service");
  else
    Box(ErrorText(".\r\rNo Service Control Manager available.\rCheck your security access rights.\r\r"), "Error");
  return false;
}

// "VELORN_COMn=device" for every port named in the environment now, by n.
std::vector<std::string> PortEnvironment() {
  // Pairs sort by port number, so VELORN_COM2 comes before VELORN_COM10, which a text sort would
  // put first.
  std::vector<std::pair<long, std::string>> ports;
  const std::string_view prefix = "VELORN_COM";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    // Entries with no '=' or with an empty value are skipped.
    if (!entry.starts_with(prefix) || eq == std::string_view::npos || eq + 1 == entry.size()) continue;
    const std::string_view digits = entry.substr(prefix.size(), eq - prefix.size());
    // Keeps 1 to 3 digits with no leading zero, so only ports 1 to 999: "VELORN_COM07" and
    // "VELORN_COM1000" are skipped.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ports.emplace_back(std::strtol(std::string(digits).c_str(), nullptr, 10), std::string(entry));
  }
  std::sort(ports.begin(), ports.end());
  std::vector<std::string> env;
  for (auto& p : ports) env.push_back(std::move(p.second));
  return env;
}

}  // namespace

void SetMainProcedure(std::function<void()> main) { gMain = std::move(main); }

void StartServiceDispatcher() {
  platform::ThreadAttach(/*firstThread=*/true);
  ServiceNameText = "ServiceMain";
  // LOC:SERVICENAME, LOC:SERVICEPROC, then the closing entry.
  const SERVICE_TABLE_ENTRYA table[] = {{ServiceNameText.c_str(), ServiceMain}, {nullptr, nullptr}};
  // The dispatcher call blocks while the service runs; the event is closed only after it returns.
  if (!StartServiceCtrlDispatcherA(table)) Box(ErrorText(".\rCannot start service."), "Error");
  // The exchange leaves nullptr behind, so the handle is closed once.
  if (HANDLE e = ServiceStopEvent.exchange(nullptr)) CloseHandle(e);
}

void ServiceMain(uint32_t /*argc*/, char** /*argv*/) {
  platform::ThreadAttach(/*firstThread=*/false);
  // Detaches this thread on every return path.
  struct Detach {
    ~Detach() { platform::ThreadDetach(); }
  } detach;

  // Manual reset keeps the event set once either the handler or the worker sets it.
  HANDLE stopEvent = CreateEventA(/*manualReset=*/true, /*initialState=*/false);
  if (HANDLE old = ServiceStopEvent.exchange(stopEvent)) CloseHandle(old);
  // Even without an event, the manager still hears "stopped"; no worker exists yet to join.
  if (stopEvent == nullptr) {
    EndService();
    return;
  }
  // Set before the handler is registered, so a control that arrives at once already sees a running
  // service.
  ServiceState = SERVICE_RUNNING;
  ServiceStatusHandle = RegisterServiceCtrlHandlerA(ServiceNameText.c_str(), ServiceControlHandler);
  if (ServiceStatusHandle == 0) Box(ErrorText(".\rCannot register service handler."), "Error");
  Report(SERVICE_RUNNING);
  ServiceRunning = 1;
  if (!CreateWorkerThread()) {
    EndService();
    return;
  }
  for (;;) {
    // The timed wait lets the loop also notice SERVICE_STOP_PENDING between wakes.
    if (WaitForSingleObject(stopEvent, kServiceWaitMs) == WAIT_OBJECT_0) ServiceRunning = 0;
    if (ServiceState == static_cast<int32_t>(SERVICE_STOP_PENDING) || ServiceRunning == 0) break;
  }
  EndService();
}

void EndService() {
  // The worker is told to close down before the join, or the join would wait for a worker that may
  // never end on its own.
  if (const int worker = ServiceWorkerThread.exchange(0); worker != 0)
    platform::ui::PostToThread(worker, platform::ui::EVENT::CloseDown);
  // The worker closes its record files before the manager hears "stopped".
  if (gWorker.joinable()) gWorker.join();
  ServiceState = SERVICE_STOPPED;
  Report(SERVICE_STOPPED);
}

void RunMainInService() {
  platform::ThreadAttach(/*firstThread=*/false);
  // The number is stored before the flag is raised, so CreateWorkerThread never returns while
  // ServiceWorkerThread is still 0.
  ServiceWorkerThread = platform::ui::ThreadNumber();
  {
    std::lock_guard lock(gWorkerMutex);
    gWorkerPublished = true;
  }
  gWorkerKnown.notify_all();
  if (gMain) gMain();
  // When the main procedure returns, ServiceMain's loop ends and the service stops.
  SetEvent(ServiceStopEvent);
  platform::ThreadDetach();
}

void ServiceControlHandler(uint32_t control) {
  // The running and paused flags are rebuilt from the state before each control is handled.
  if (ServiceState == static_cast<int32_t>(SERVICE_RUNNING)) ServiceRunning = 1;
  ServicePaused = ServiceState == static_cast<int32_t>(SERVICE_PAUSED) ? 1 : 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ServiceState = SERVICE_STOP_PENDING;
      Report(SERVICE_STOP_PENDING);
      SetEvent(ServiceStopEvent);
      break;
    case SERVICE_CONTROL_PAUSE:
      // A pause is taken only while running and not paused; a continue is taken only while paused.
      if (ServiceRunning == 1 && ServicePaused == 0) {
        Report(SERVICE_PAUSE_PENDING);
        ServiceState = SERVICE_PAUSED;
      }
      break;
    case SERVICE_CONTROL_CONTINUE:
      if (ServicePaused == 1) {
        Report(SERVICE_CONTINUE_PENDING);
        ServiceState = SERVICE_RUNNING;
      }
      break;
    default:
      // Any other control, such as an interrogate, reports the current state again.
      Report(ServiceState);
      break;
  }
}

// A nonzero service-specific code overrides the Win32 code: for example, state stopped with codes
// 5 and 7 gives ERROR_SERVICE_SPECIFIC_ERROR with 7.
SERVICE_STATUS ServiceStatusFor(int32_t state, int32_t win32ExitCode, int32_t serviceSpecificExitCode,
                                int32_t checkPoint, int32_t waitHint) {
  SERVICE_STATUS s;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  s.dwCurrentState = static_cast<uint32_t>(state);
  switch (state) {
    case SERVICE_STOP_PENDING:
      s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
      break;
    case SERVICE_RUNNING:
      s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
      break;
    default:
      s.dwControlsAccepted = 0;
      break;
  }
  if (serviceSpecificExitCode != 0) {
    s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = static_cast<uint32_t>(serviceSpecificExitCode);
  } else {
    s.dwWin32ExitCode = static_cast<uint32_t>(win32ExitCode);
  }
  s.dwCheckPoint = static_cast<uint32_t>(checkPoint);
  s.dwWaitHint = static_cast<uint32_t>(waitHint);
  return s;
}

bool ReportServiceStatus(int32_t state, int32_t win32ExitCode, int32_t serviceSpecificExitCode, int32_t checkPoint,
                         int32_t waitHint) {
  return SetServiceStatus(ServiceStatusHandle,
                          ServiceStatusFor(state, win32ExitCode, serviceSpecificExitCode, checkPoint, waitHint));
}

void InstallService() {
  ServiceNameText = kServiceName;
  ServiceDisplayName = kServiceName;
  // GetModuleFileNameA
  const std::string module = platform::ExecutablePath();
  if (module.empty()) {
    Box("Invalid executable name.", "Error!");
    return;
  }
  const std::string folder = platform::ShortPath();
  // errno is taken right after ShortPath, before other calls can change it, to explain an empty
  // folder.
  const int folderErr = errno;
  // Used for the length check and the final box only; the service itself gets config.command.
  ServiceCommandLine = std::string(TrimRight(module)) + " SERVICEPATH=" + folder;

  ServiceManager& scm = ServiceControlManager();
  if (!OpenManager(scm)) return;
  ServiceConfig config;
  config.name = ServiceNameText;
  config.displayName = ServiceDisplayName;
  config.serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  config.startType = SERVICE_AUTO_START;
  config.errorControl = SERVICE_ERROR_NORMAL;
  // The exact path: a name that ends in blanks is still that file.
  config.command = {module, "SERVICEPATH=" + folder};
  // The port variables are taken from this process's environment at install time.
  config.environment = PortEnvironment();
  // Started in its data folder, as a window program started there: the
  // INI and the single-instance guard are that folder's.
  config.workingDirectory = folder;

  bool created = false;
  // An empty folder fails with its errno, or ENOENT; a command line longer than kCommandLineChars
  // fails with ERROR_FILENAME_EXCED_RANGE. Either way the box below names that error.
  if (folder.empty()) syslib::SetLastErrorFromErrno(folderErr != 0 ? folderErr : ENOENT);
  else if (platform::text::CharCount(ServiceCommandLine) > kCommandLineChars)
    syslib::SetLastError(ERROR_FILENAME_EXCED_RANGE);
  else created = scm.CreateServiceA(config);
  if (!created) {
    Box(ErrorText(".\rCannot create Service Entry in Registry."), "Error");
    return;
  }
  Box("Service \"" + std::string(TrimRight(ServiceDisplayName)) + "\" installed.\rExecutable:  " + ServiceCommandLine +
          "\rWorking folder:  " + folder + "\rRestart:  on failure, after " + std::to_string(kRestartSeconds) + " s, at most " +
          std::to_string(kStartLimitBurst) + " starts in " + std::to_string(kStartLimitSeconds) + " s",
      "Finished");
}

void RemoveService() {
  ServiceManager& scm = ServiceControlManager();
  if (!OpenManager(scm)) return;
  ServiceNameText = kServiceName;
  // The entry is opened first, so a missing service gets its own box before any delete is tried.
  if (!scm.OpenServiceA(ServiceNameText)) {
    Box(ErrorText(".\rCannot open and remove Service Entry in Registry."), "Error");
    return;
  }
  if (!scm.DeleteService(ServiceNameText)) {
    Box(ErrorText(".\rCannot remove Service Entry in Registry."), "Error");
    return;
  }
  Box("Service \"" + std::string(TrimRight(ServiceNameText)) + "\" removed.", "Finished");
}

}  // namespace service
