#include "tests/test_hooks.h"

#include "platform/io_hooks.h"

FaultPlan Faults;
size_t FileFlushCount = 0;

void PlanFaults(FaultPlan plan) {
  Faults = plan;
  FileFlushCount = 0;
}

size_t OutputBufferSize() { return 7; }

bool InjectFlushFailure() { return ++FileFlushCount == Faults.failFlush; }

bool InjectCloseFailure() { return Faults.failClose; }
