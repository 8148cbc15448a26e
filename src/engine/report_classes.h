// The report classes module: the report, its pages, bands, views, data sets,
// variables, the engine and the outline as script classes. Every published
// property of a model class is a script property of the same name, read and
// written through the published-property tables; a few members that are not
// published properties (FindObject, Calc, Variables[...], a memo's Text, the
// engine's operations) are added by hand.
//
// Script references to model objects are plain pointers. Every object handed
// to scripts is entered in a table of live objects; each member call checks
// its instance there first, so a reference that is not a report object ends
// in a clear error instead of a stray access. The table is emptied whenever
// a report is cleared.
#pragma once

#include <string>

#include "base/variant.h"

namespace lapora {

struct ClassInfo;
class TPersistent;
class TfsScript;
class TfsClassVariable;
struct TfsMethodCall;

// Script class name of a model class (registered in the global scope with
// its ancestors on first use).
const std::string& fsReportClassName(const ClassInfo& cls);
// A model object as a script value (registered as live; nil stays nil).
Variant fsReportObject(TPersistent* obj);
// The live model object behind a script value, or null.
TPersistent* fsReportObjectOf(const Variant& v);
// Forgets every live model object (their report was cleared).
void fsForgetReportObjects();

class TfrxEngine;
// The outline and the engine as script values.
Variant fsOutlineObject(TfrxEngine* engine);
Variant fsEngineObject(TfrxEngine* engine);

// Registers the module into the global scope, once: every class of the
// report object model, the engine and the outline, the constants,
// enumerations and sets, and the date-part functions.
void fsAddReportClasses();

// The engine's script class (TfrxCustomEngine; the Engine object is a
// TfrxEngine below it). An engine adds its own script members here at
// start-up:
//   fsEngineClass()->AddMethod("procedure NewPage", [](TfsMethodCall& c) {
//     static_cast<MyEngine&>(fsEngineOf(c)).NewPage(); return Variant(); });
TfsClassVariable* fsEngineClass();
// The engine behind the instance of an engine member call (raises for
// anything else).
TfrxEngine& fsEngineOf(const TfsMethodCall& call);

}  // namespace lapora
