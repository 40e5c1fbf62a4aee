// Texts of the share and recycle views: how long a share or a recycled entry
// has left, and the address text a share's copy puts on the clipboard.
#pragma once

#include <cstdint>
#include <string>

// The language keys of the days, hours and minutes texts.
struct ValidityKeys {
    const char* days;
    const char* hours;
    const char* minutes;
};
inline constexpr ValidityKeys kShareValidity{"TQ_UI_SHAREVIEW_MSG_DAYVALID", "TQ_UI_SHAREVIEW_MSG_HOURVALID",
                                             "TQ_UI_SHAREVIEW_MSG_MINVALID"};
inline constexpr ValidityKeys kRecycleValidity{"TQ_UI_RECYCLEVIEW_MSG_DAYVALID", "TQ_UI_RECYCLEVIEW_MSG_HOURVALID",
                                               "TQ_UI_RECYCLEVIEW_MSG_MINVALID"};

// Below 0 the expired text, 0 the never-expires text; otherwise whole days,
// hours or minutes, one more when the next smaller unit is not 0. Under an
// hour that is whole minutes too, rounded up the same way (90 seconds are 2
// minutes), so a minutes text never counts seconds.
std::string ValidityText(int64_t secondsLeft, const ValidityKeys& keys);

// "Link: " + link, and for a protected link two spaces, "Password: " and the
// password. UTF-8.
std::string ShareAddressText(const std::string& link, const std::string& password);
