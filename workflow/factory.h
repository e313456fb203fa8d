// The factory apply: the controller is cleared and gets the meter phases and
// types, the main settings block of the chosen pump type and layout and, for
// the CNG dispenser, its extra settings block; then it restarts and is
// identified again. Every block is read back before the next one goes.
// The records are core/factory_presets.h.
#pragma once
#include "core/factory_presets.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// Applies the factory state of the choice (checked by the caller) to the
// pump. Each failed step ends the apply with its alert.
void apply_factory_settings(Session& s, const Callbacks& cb, const FactoryChoice& c);

}  // namespace workflow
