// The memo operations on top of the text layout engine: measuring, automatic
// width, splitting at a page's bottom, broken text for writers and drawing.
// RegisterTextLayout installs them for the model's memos at start-up.
#pragma once

#include <string>

namespace lapora {

class TfrxDrawText;
class TfrxReport;
class TfrxCustomMemoView;

// Installs the memo layout (idempotent).
void RegisterTextLayout();

// The engine of a report (created on first use), or the shared one for null.
// Use under TfrxDrawText::Guard().
TfrxDrawText& DrawTextFor(TfrxReport* report);

// Prepares `memo`'s engine for layout without bounds: font, options and
// spacing set, nothing broken yet. Answers the engine. Use under the guard.
TfrxDrawText& PrepareMemoEngine(TfrxCustomMemoView& memo);

// The value that "[COPYNAME#]" of a memo stands for: the global variable
// "CopyName" followed by the copy number. Installed by the report engine;
// without it the marker becomes empty.
using CopyNameLookup = std::u16string (*)(int copyNo);
void SetCopyNameLookup(CopyNameLookup lookup);

}  // namespace lapora
