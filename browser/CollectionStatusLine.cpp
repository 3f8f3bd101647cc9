/*
 * Builds the browser's status text from what the collection reports, and opens a warning alert on
 * the way when there is alert text to show. The alert is asynchronous, so the text is returned
 * without waiting for the DJ to close it.
 */
#include "browser/CollectionStatusLine.h"

#include "library/Collection.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ql
{
    juce::String updateCollectionStatusLine (Collection& collection, juce::Component& shownOver)
    {
        const auto alert = collection.takeFileAlertText();

        if (alert.isNotEmpty())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle ("Collection")
                                              .withMessage (alert)
                                              .withButton ("OK")
                                              .withAssociatedComponent (&shownOver),
                                          nullptr);

        const auto progress = collection.getProgressText();
        const auto fileStatus = collection.getFileStatusText();

        // The separator appears only between two non-empty parts: "A" and "B" give "A - B", either
        // one alone stands as it is, and two empty texts give an empty line.
        if (fileStatus.isEmpty())
            return progress;

        return progress.isEmpty() ? fileStatus : progress + " - " + fileStatus;
    }
}
