/*
 * Turns an upload's outcome into a guidance step and a flash colour.
 */
#include "session/OutcomeReport.h"

#include "platform/PlatformServices.h"

namespace vandrel {

void ShowOutcome(const UploadOutcome& outcome, const std::string& fileName, OutcomeDisplay& display)
{
    if (outcome.IsSuccess()) {
        display.FlashStatus(kLime);
        display.SetGuidance(Guidance::Succeeded);
        return;
    }
    display.SetGuidance(Guidance::Failed);
    display.FlashStatus(kRed);
    // Comes last because it blocks: guidance and flash are set by then.
    Platform().ShowMessage(OutcomeMessage(outcome, fileName));
}

} // namespace vandrel
