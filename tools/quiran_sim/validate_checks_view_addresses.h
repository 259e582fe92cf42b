// The checks of where the view finds what it reads: fields and objects at any address,
// and texts that lie where no string can be taken from.
#pragma once

#include <string>

namespace quiran_sim {

void UnalignedFields(const std::string& path);
void UnreadableTexts(const std::string& path);

}  // namespace quiran_sim
