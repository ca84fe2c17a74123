// The cases that live in files of their own, for the table in cases.cpp.
#pragma once

#include "tools/kvcheck/cases.h"

void ClosedMidDocument(const CaseContext& context, int host, CaseResult* result);
void HostEndedMidJob(const CaseContext& context, int host, CaseResult* result);
void ReadAfterClose(const CaseContext& context, int host, CaseResult* result);
void PaddedAddress(const CaseContext& context, int host, CaseResult* result);
void EndVerdicts(const CaseContext& context, int host, CaseResult* result);
void EndUntold(const CaseContext& context, int host, CaseResult* result);
void EventLogEntry(const CaseContext& context, int host, CaseResult* result);
