#pragma once

namespace vandrel::uploader {

// How a station (--station) knows that the next Pod is in: it answers the wake-up's first
// probe, or the operator pressed Enter (--station=enter).
enum class StationMode
{
    None,
    Probe,
    Enter,
};

} // namespace vandrel::uploader
