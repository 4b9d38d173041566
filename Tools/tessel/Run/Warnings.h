#pragma once
// Warnings of a run go to standard error as "tessel: warning: ...", unless the user asked for
// errors only (-q).

#include <string>

namespace Zelt::Tessel {

void setWarningsShown(bool shown) noexcept;
bool warningsShown() noexcept;
void printWarning(const std::string& text);

} // namespace Zelt::Tessel
