// The output hooks of the test build: the smallest buffer, so that small
// scripts make many flushes, and a planned failure of one flush or of the close.
#pragma once

#include <cstddef>

struct FaultPlan {
  size_t failFlush = 0;  // 1-based number of the output-file flush that fails; 0: none
  bool failClose = false;
};

extern FaultPlan Faults;
extern size_t FileFlushCount;  // output-file flushes since the plan was set

void PlanFaults(FaultPlan plan);
