// Reading zelvik-boxsim's web log lines: the body bytes the box sent.
#pragma once

#include <regex>
#include <string>

namespace boxsimweb {

// Sum of the "sent N" figures of every "web:" answer line in `log`.
inline long long bytesServed(const std::string& log)
{
    static const std::regex line(R"(web: \S+ .* \d+ sent (\d+) total)");
    long long sum = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        sum += std::stoll((*it)[1]);
    return sum;
}

}  // namespace boxsimweb
