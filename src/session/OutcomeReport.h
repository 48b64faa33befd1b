#pragma once

#include "common/Colour.h"
#include "session/Guidance.h"
#include "upload/UploadReport.h"

#include <string>

namespace vandrel {

// Where the main window shows an outcome: its guidance line and its status bar's flash.
class OutcomeDisplay
{
public:
    virtual void SetGuidance(Guidance step) = 0;
    virtual void FlashStatus(Colour colour) = 0;

protected:
    ~OutcomeDisplay() = default;
};

// The main window's report of an outcome, in its order: a success flashes green, then the
// guidance says it succeeded; anything else has the guidance say it failed, flashes red and
// shows the outcome's box (OutcomeMessage), returning once the box is closed.
void ShowOutcome(const UploadOutcome& outcome, const std::string& fileName,
                 OutcomeDisplay& display);

} // namespace vandrel
