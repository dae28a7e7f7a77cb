// Bounds on every test of a test program, installed by its main: a test
// that runs longer than its limit, or goes on failing past a thousand
// failures (a loop that reports its failure on every turn and never ends),
// ends the program at once with a line naming the test. The limit is
// VELORN_CASE_LIMIT in seconds (60 without it); the CTest entries set it to
// fit what their tests do.
#pragma once

namespace testsupport {

void InstallTestGuard();
// The guard also marks the processes the program starts (VELORN_TEST_RUN
// in their environment, which they pass on): one still there 5 s after
// its test ended is named ("[ LEFTOVER ] ...") and killed. The program's
// status: result, or a failure when a test left a process.
int WithLeftoverCheck(int result);

}  // namespace testsupport
