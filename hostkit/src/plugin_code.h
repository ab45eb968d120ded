// plugin_code.h: the process's defences while a plug-in's own code runs
// (its start-up at load, its effect entry points). A plug-in shares the
// process, so it can print, exit or crash: while a PluginCode object lives,
// standard output is pointed at standard error (a host writing an image to
// standard output never carries the plug-in's text), an exit is turned into
// exit status 1 with a message, and a crash removes the registered
// temporary files before the process dies of its signal. Nothing is left to
// clean on any of these ways out.
//
//     {
//         PluginCode guard("the effect");
//         apply(parms); // an exit(0) in here ends the process with status 1
//     }
#pragma once

namespace hostkit {

class PluginCode {
public:
    // `what` names the plug-in code for the messages ("loading the
    // plug-in"); it must outlive the object (a string literal).
    explicit PluginCode(const char *what);
    ~PluginCode();
    PluginCode(const PluginCode &) = delete;
    PluginCode &operator=(const PluginCode &) = delete;

private:
    const char *m_previous_what;
    int m_saved_stdout = -1;
    bool m_outermost = false;
};

} // namespace hostkit
