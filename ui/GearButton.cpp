/*
 * Draws a gear-shaped button whose outline is computed afresh from the current size on each paint,
 * so no image or cached path has to follow a resize. The colour depends only on the button's
 * state.
 */
#include "ui/GearButton.h"

#include "ui/Theme.h"

namespace ql
{
    GearButton::GearButton() : juce::Button ("Settings")
    {
        setTooltip ("Settings: audio outputs (master / cue), crossfader curve, Link timing and MIDI");
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    // Angle 0 points straight up and grows clockwise; the cosine is subtracted because y runs
    // downwards on screen.
    juce::Point<float> GearButton::pointAt (juce::Point<float> centre, float angle, float radius)
    {
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    juce::Path GearButton::makeGearPath (float w, float h)
    {
        // Leaves 3 pixels free on each side, and the clamp keeps the radii from going negative on
        // a tiny button. At 30 by 30 the outer radius is 12, centred on (15, 15).
        const auto e = juce::jmax (h - 6.0f, 0.0f);
        const auto f = juce::jmax (w - 6.0f, 0.0f);
        const auto outer = juce::jmin (e, f) * 0.5f;
        const auto inner = outer * 0.74f;
        const auto hole = outer * 0.32f;
        const juce::Point<float> centre { f * 0.5f + 3.0f, e * 0.5f + 3.0f };

        juce::Path path;
        constexpr int segments = 16;
        const auto step = juce::MathConstants<float>::twoPi / (float) segments;

        for (int i = 0; i < segments; ++i)
        {
            const auto ta = (float) i * step, tb = (float) (i + 1) * step;
            const bool tooth = (i % 2) == 0;
            const auto radius = tooth ? outer : inner;
            // Trims a tooth's tip by 12 % of its segment at both ends, which slopes its flanks;
            // the gaps keep their full width.
            const auto bevel = tooth ? (tb - ta) * 0.12f : 0.0f;

            const auto start = pointAt (centre, ta + bevel, radius);

            if (i == 0)
                path.startNewSubPath (start);
            else
                path.lineTo (start);

            path.lineTo (pointAt (centre, tb - bevel, radius));
        }

        path.closeSubPath();
        path.addEllipse (centre.x - hole, centre.y - hole, hole * 2.0f, hole * 2.0f);
        // Under the even-odd rule the ellipse inside the outline is a hole whichever way it winds.
        path.setUsingNonZeroWinding (false);
        return path;
    }

    void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
    {
        const auto colour = (down || getToggleState()) ? theme::accent : highlighted ? theme::text : theme::textDim;
        g.setColour (colour);
        g.fillPath (makeGearPath ((float) getWidth(), (float) getHeight()));
    }
}
