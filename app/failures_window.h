// FailuresWindow: each file the last drop could not convert, with the
// words of its reason, in a skinned window like the help window, opened by
// a click on the failures of the result the strip shows.
#pragma once

#include "app/drop_result.h"
#include "app/window_layer.h"

namespace dropshrink {

extern const WindowDefinition failuresWindowDefinition;

// Opens FailuresWindow on `summary`'s failures, modal; returns when it has
// gone.
void ShowFailures(const DropSummary& summary);

void OnFailuresWindowCreated();
void OnFailuresOkZoneReleased();

}  // namespace dropshrink
