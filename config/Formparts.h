#pragma once
// The configuration window's units take the shared form builders (console/Formparts.h) by
// their short names.

#include "console/Formparts.h"

namespace veltrane::config {

using console::ChainTabOrder;
using console::MakeButton;
using console::MakeCaptionOf;
using console::MakeCheck;
using console::MakeCombo;
using console::MakeEdit;
using console::MakeGroup;
using console::MakeLabel;
using console::MakeLoadNote;
using console::MakePanel;
using console::MakeRadio;
using console::MakeRedLabel;
using console::MakeSecretEdit;
using console::ReadingOrder;
using console::RunModal;
using console::SetTextQuietly;
using console::Tx;
using console::UncheckRadio;
using console::WaitCursor;

} // namespace veltrane::config
