// Loading and saving a template of 2,000 objects, next to pugixml parsing
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "model/bands.h"
#include "model/pages.h"
#include "model/report.h"
#include "model/views.h"
#include "model/xml_document.h"
#include "model/xml_serializer.h"

namespace {

const std::string& Template2000() {
  static const std::string doc = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n<TfrxReport Version=\"5.2\" "
        "DotMatrixReport=\"False\" IniFile=\"\\Software\\Lapora\" PreviewOptions.Buttons=\"4095\" "
        "PreviewOptions.Zoom=\"1\" PrintOptions.Printer=\"Default\" ReportOptions.CreateDate=\"45476,46\" "
        "ReportOptions.LastChange=\"45476,46\" ScriptLanguage=\"PascalScript\" "
        "ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.\">\r\n";
    char buf[1024];
    int objects = 0, band = 0;
    s += "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\" PaperSize=\"9\" "
         "LeftMargin=\"10\" "
         "RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">\r\n";
    while (objects < 2000) {
      std::snprintf(
          buf, sizeof buf,
          "    <TfrxMasterData Name=\"MasterData%d\" FillType=\"ftBrush\" Height=\"18,89765\" Top=\"%d\" "
          "Width=\"718,1107\" DataSetName=\"Orders\" RowCount=\"0\">\r\n",
          band + 1, band * 20);
      s += buf;
      ++objects;
      for (int i = 0; i < 19 && objects < 2000; ++i, ++objects) {
        std::snprintf(
            buf, sizeof buf,
            "      <TfrxMemoView Name=\"Memo%d\" Left=\"%d,77953\" Top=\"0\" Width=\"37,7953\" "
            "Height=\"18,89765\" Font.Charset=\"1\" Font.Color=\"0\" Font.Height=\"-13\" Font.Name=\"Arial\" "
            "Font.Style=\"0\" Frame.Typ=\"15\" HAlign=\"haRight\" ParentFont=\"False\" "
            "Text=\"[Orders.&#34;Field%d&#34;]\"/>\r\n",
            objects, i * 38, i);
        s += buf;
      }
      s += "    </TfrxMasterData>\r\n";
      ++band;
    }
    s += "  </TfrxReportPage>\r\n</TfrxReport>\r\n";
    return s;
  }();
  return doc;
}

constexpr double kObjects = 2000;

// Seconds per object of `objects` handled an iteration (printed with an SI
// prefix: "u" is microseconds).
void PerObject(benchmark::State& state, double objects = kObjects) {
  state.counters["per_object"] =
      benchmark::Counter(objects * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// How the whole-template benchmarks are timed.
void TemplateTimes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->MinTime(2);
}

// An empty report that reports errors silently, as the loading benchmarks
// start from; with the template loaded when `loaded`.
std::unique_ptr<lapora::TfrxReport> NewReport(bool loaded) {
  auto r = std::make_unique<lapora::TfrxReport>();
  r->EngineOptions()->NewSilentMode = lapora::TfrxSilentMode::simSilent;
  if (loaded) r->LoadFromString(Template2000());
  return r;
}

// Loading into a fresh report; creating and destroying the report are not
// timed (a reload clears the previous objects as part of loading, though).
void BM_TemplateLoad(benchmark::State& state) {
  const std::string& xml = Template2000();
  for (auto _ : state) {
    state.PauseTiming();
    auto r = NewReport(false);
    state.ResumeTiming();
    r->LoadFromString(xml);
    benchmark::DoNotOptimize(r->PagesCount());
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  PerObject(state);
}
BENCHMARK(BM_TemplateLoad)->Apply(TemplateTimes);

void BM_PugixmlParseTemplate(benchmark::State& state) {
  const std::string& xml = Template2000();
  for (auto _ : state) {
    pugi::xml_document doc;
    auto r = doc.load_buffer(xml.data(), xml.size());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PugixmlParseTemplate)->Apply(TemplateTimes);

// The XML tree alone, the first step of loading.
void BM_TemplateXmlOnly(benchmark::State& state) {
  const std::string& xml = Template2000();
  for (auto _ : state) {
    lapora::TfrxXMLDocument doc;
    doc.LoadFromString(xml);
    benchmark::DoNotOptimize(doc.Root()->Count());
  }
}
BENCHMARK(BM_TemplateXmlOnly)->Apply(TemplateTimes);

void BM_TemplateSave(benchmark::State& state) {
  const auto r = NewReport(true);
  for (auto _ : state) {
    std::ostringstream out;
    r->SaveToStream(out);
    benchmark::DoNotOptimize(out.tellp());
  }
  PerObject(state);
}
BENCHMARK(BM_TemplateSave)->Apply(TemplateTimes);

// What a preparation adds to undo script changes: copying the report before
// it runs and reading the copy back afterwards.
void BM_TemplateCopyRestore(benchmark::State& state) {
  const auto r = NewReport(true);
  for (auto _ : state) {
    const std::string copy = r->SaveCopy();
    benchmark::DoNotOptimize(r->RestoreCopy(copy).size());
  }
  PerObject(state);
}
BENCHMARK(BM_TemplateCopyRestore)->Apply(TemplateTimes);

}  // namespace

// One memo as the prepared pages store makes it when a writer reads a page:
// created under a band, filled from its source's attributes followed by the
// printed differences, destroyed with the page.
const char kPreparedMemo[] =
    "Left=\"75,59055\" Top=\"0\" Width=\"37,7953\" Height=\"18,89765\" Font.Charset=\"1\" Font.Color=\"0\" "
    "Font.Height=\"-13\" Font.Name=\"Arial\" Font.Style=\"0\" Frame.Typ=\"15\" HAlign=\"haRight\" "
    "ParentFont=\"False\" Text=\"[Orders.&#34;Amount&#34;]\" l=\"75,59055\" t=\"0\" u=\"1.234,50\" "
    "DisplayFormat.Kind=\"fkText\" DisplayFormat.DecimalSeparator=\"\" DisplayFormat.ThousandSeparator=\"\" "
    "DisplayFormat.FormatStr=\"\"";

// One memo at a time under a band, created and destroyed; filled and named
// in between when `fill`.
void MemoCycle(benchmark::State& state, bool fill) {
  lapora::TfrxMasterData band(nullptr);
  lapora::TfrxXMLSerializer ser;
  const lapora::ClassInfo& cls = lapora::TfrxMemoView::StaticClassInfo();
  for (auto _ : state) {
    auto* m = static_cast<lapora::TfrxComponent*>(cls.Create(nullptr));
    m->SetParent(&band);
    if (fill) {
      ser.XMLToObj(kPreparedMemo, m);
      m->SetName("Memo1");
    }
    benchmark::DoNotOptimize(m);
    delete m;
  }
}
void BM_MemoCreateDestroy(benchmark::State& state) {
  MemoCycle(state, false);
}
BENCHMARK(BM_MemoCreateDestroy)->Unit(benchmark::kNanosecond);
void BM_MemoCreateFillDestroy(benchmark::State& state) {
  MemoCycle(state, true);
}
BENCHMARK(BM_MemoCreateFillDestroy)->Unit(benchmark::kNanosecond);

// A page's worth at once (50 bands of 6 memos), so that the objects do not
// all come from the same few cache lines.
void BM_PageOfMemosCreateFillDestroy(benchmark::State& state) {
  lapora::TfrxReportPage page(nullptr);
  lapora::TfrxXMLSerializer ser;
  const lapora::ClassInfo& bandCls = lapora::TfrxMasterData::StaticClassInfo();
  const lapora::ClassInfo& memoCls = lapora::TfrxMemoView::StaticClassInfo();
  for (auto _ : state) {
    for (int b = 0; b < 50; ++b) {
      auto* band = static_cast<lapora::TfrxComponent*>(bandCls.Create(nullptr));
      band->SetParent(&page);
      for (int i = 0; i < 6; ++i) {
        auto* m = static_cast<lapora::TfrxComponent*>(memoCls.Create(nullptr));
        m->SetParent(band);
        ser.XMLToObj(kPreparedMemo, m);
      }
    }
    page.Clear();
  }
  PerObject(state, 350);
}
BENCHMARK(BM_PageOfMemosCreateFillDestroy)->Unit(benchmark::kMicrosecond);
