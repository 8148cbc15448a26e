// The classes of the document model that templates may name.
#include "model/bands.h"
#include "model/datasets.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/view_parts.h"
#include "model/views.h"

namespace lapora {

// Hands each class's ClassInfo to RegisterClass in the order listed, covering the report, its page
// kinds, bands, views and style items. The data set classes are registered afterwards by
// RegisterDataSetClasses.
void RegisterModelClasses() {
  for (const ClassInfo* c : {
           &TfrxReport::StaticClassInfo(),         &TfrxReportPage::StaticClassInfo(),
           &TfrxDataPage::StaticClassInfo(),       &TfrxDialogPage::StaticClassInfo(),
           &TfrxReportTitle::StaticClassInfo(),    &TfrxReportSummary::StaticClassInfo(),
           &TfrxPageHeader::StaticClassInfo(),     &TfrxPageFooter::StaticClassInfo(),
           &TfrxHeader::StaticClassInfo(),         &TfrxFooter::StaticClassInfo(),
           &TfrxMasterData::StaticClassInfo(),     &TfrxDetailData::StaticClassInfo(),
           &TfrxSubdetailData::StaticClassInfo(),  &TfrxDataBand4::StaticClassInfo(),
           &TfrxDataBand5::StaticClassInfo(),      &TfrxDataBand6::StaticClassInfo(),
           &TfrxGroupHeader::StaticClassInfo(),    &TfrxGroupFooter::StaticClassInfo(),
           &TfrxColumnHeader::StaticClassInfo(),   &TfrxColumnFooter::StaticClassInfo(),
           &TfrxChild::StaticClassInfo(),          &TfrxOverlay::StaticClassInfo(),
           &TfrxNullBand::StaticClassInfo(),       &TfrxCustomMemoView::StaticClassInfo(),
           &TfrxMemoView::StaticClassInfo(),       &TfrxSysMemoView::StaticClassInfo(),
           &TfrxCustomLineView::StaticClassInfo(), &TfrxLineView::StaticClassInfo(),
           &TfrxShapeView::StaticClassInfo(),      &TfrxPictureView::StaticClassInfo(),
           &TfrxSubreport::StaticClassInfo(),      &TfrxFrame::StaticClassInfo(),
           &TfrxHighlight::StaticClassInfo(),      &TfrxStyleItem::StaticClassInfo(),
       })
    RegisterClass(*c);
  // Runs after the fixed list, so the data set classes are registered last.
  RegisterDataSetClasses();
}

}  // namespace lapora
