// The standard function library every script sees: the system functions
// (conversions, formats, dates, strings, maths and the rest), the general
// classes (string lists, lists, collections, streams, the XML classes), the
// graphics constants and classes, and the forms, dialogs and INI modules.
//
// Each module registers its items into a script through the ordinary
// registration calls. fsRegisterStandardLibrary puts every module into the
// process-wide global scope once, so that every script that adds the global
// modules (AddRTTI) sees them; the host calls it at start-up.
#pragma once

#include <functional>
#include <string>

namespace lapora {

class TfsScript;

// Registers all modules below into TfsScript::Global(), once, system
// functions first. Every call also (re)installs the class-name resolver for
// library objects; a host with objects of its own installs its resolver
// afterwards and asks fslib::ClassOf (script/lib_objects.h) for the rest.
void fsRegisterStandardLibrary();

// The modules, each registering into the given script.
void fsAddSysFunctions(TfsScript& s);
void fsAddClassesModule(TfsScript& s);
void fsAddGraphicsModule(TfsScript& s);
void fsAddFormsModule(TfsScript& s);
void fsAddDialogsModule(TfsScript& s);
void fsAddIniModule(TfsScript& s);

// Message boxes of a batch run (ShowMessage, MessageDlg) never wait: their
// text goes to this sink. The default writes the text to stderr, one line
// per line of the box. An empty function restores the default.
using TfsMessageSink = std::function<void(const std::string& text)>;
void fsSetMessageSink(TfsMessageSink sink);
void fsShowMessageBox(const std::string& text);

}  // namespace lapora
