#pragma once
// The texts of the message boxes the program has shown since they were last cleared
// (platform::ClearShownMessageBoxes), in order: what the GUI tests compare with what the
// user must have been told.

#include "platform/MessageBox.h"

#include <string>
#include <vector>

namespace veltrane::test {

inline std::vector<std::string> ShownMessageTexts()
{
    std::vector<std::string> texts;
    for (const platform::ShownMessageBox& box : platform::ShownMessageBoxes())
        texts.push_back(box.request.text);
    return texts;
}

} // namespace veltrane::test
