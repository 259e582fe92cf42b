// The checks of what each basic type code and each kind of text reads as.
#pragma once

#include <string>

namespace quiran_sim {

void TypeCodeExtremes(const std::string& path);
void TextFieldContents(const std::string& path);

}  // namespace quiran_sim
