/*
 * Parses the command line with CLI11 and runs exactly one of three subcommands: render, demo or
 * inspect. The options are declared first and bound by reference to local structs and vectors,
 * which parsing fills. After a successful parse the logging and warning settings are applied,
 * unitsInOrder pairs each -c with its --set values for render and demo, and the chosen command's
 * result becomes the exit status. Parsing and running have separate try blocks, so that a parse
 * error gives status 2, while a ToolError or lack of memory during the run gives 1.
 */
#include "Tools/tessel/Commands/CommandLine.h"

#include "Platform/GL/GLPixelFormat.h"
#include "Tools/tessel/Commands/DebugPreferencesFolder.h"
#include "Tools/tessel/Commands/DemoCommand.h"
#include "Tools/tessel/Commands/EncodingArguments.h"
#include "Tools/tessel/Commands/InspectCommand.h"
#include "Tools/tessel/Commands/RenderCommand.h"
#include "Tools/tessel/Run/Interruption.h"
#include "Tools/tessel/Run/Warnings.h"
#include "Tools/tessel/ToolError.h"

#include <CLI/CLI.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

namespace Zelt::Tessel {

namespace {

constexpr char kVersion[] = "tessel 0.1.0";

// -c and --set in the order they were given: each --set belongs to the -c before it (or to the
// first one, when it comes before any).
std::vector<UnitArguments> unitsInOrder(const CLI::App& command, const CLI::Option* compositions,
                                        const std::vector<std::string>& paths, const CLI::Option* sets,
                                        const std::vector<std::string>& assignments) {
    // CLI11 gathers the values of -c and --set in two separate lists, which loses how they were
    // interleaved; parse_order gives that back. For --set a=1 -c x --set b=2 -c y, unit x gets a=1
    // and b=2, and unit y gets nothing.
    std::vector<UnitArguments> units;
    std::vector<std::string> early;
    size_t nextPath = 0, nextAssignment = 0;
    for (const CLI::Option* option : command.parse_order()) {
        // Each occurrence of an option uses up the next value of its own list. This relies on one
        // value per occurrence, as addSet and addCompositions arrange.
        if (option == compositions && nextPath < paths.size()) {
            units.push_back({paths[nextPath++], {}});
            if (units.size() == 1) units.front().assignments = std::move(early);
        } else if (option == sets && nextAssignment < assignments.size()) {
            const std::string& assignment = assignments[nextAssignment++];
            if (units.empty())
                early.push_back(assignment);
            else
                units.back().assignments.push_back(assignment);
        }
    }
    // Without any -c the result is empty and the assignments collected in early are not returned,
    // so a caller whose -c is optional has to check for that.
    return units;
}

CLI::Option* addSet(CLI::App& command, std::vector<std::string>& assignments) {
    // Exactly one value per --set, so that a following word is not swallowed as a second value,
    // while TakeAll keeps the values of repeated options.
    return command
        .add_option("--set", assignments,
                    "KEY=VALUE for an input of the composition given last before it (or of the first one)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option* addCompositions(CLI::App& command, std::vector<std::string>& paths, const char* help) {
    return command.add_option("-c,--composition", paths, help)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

} // namespace

int runCommandLine(int argc, char** argv) {
    CLI::App app{"tessel: renders video through Zelt Tessel compositions", "tessel"};
    app.set_version_flag("--version", kVersion);
    // Exactly one subcommand must be given, which is why the end of the run can go to inspect
    // without a test.
    app.require_subcommand(1);
    // Subcommands inherit this setting when they are created, so it has to come before
    // add_subcommand. It lets -v be written after the subcommand name too.
    app.fallthrough();
    // Optional, so that -v 0 can be told from no -v at all: the former creates a
    // DebugPreferencesFolder, the latter does not.
    std::optional<int> verbosity;
    app.add_option("-v,--verbose", verbosity,
                   "debug level of the unit and its framework: 0 silences, N prints levels 1 to N, -1 all")
        ->check(CLI::Range(-1, 100));

    // The options below hold references to these variables, so they must stay in scope until
    // parsing is over; capture_default_str shows their starting values in the help.
    RenderCommandOptions render;
    std::vector<std::string> renderPaths, renderAssignments;
    CLI::App* renderCommand =
        app.add_subcommand("render", "render a source through one or more compositions");
    CLI::Option* renderCompositions =
        addCompositions(*renderCommand, renderPaths, "composition of one unit; several chain units in order")
            ->required();
    CLI::Option* renderSets = addSet(*renderCommand, renderAssignments);
    renderCommand
        ->add_option("-i,--input", render.input,
                     "testpattern[:WxH][@RATE][:FRAMES][:2vuy][:still], a .png (or frame%04d.png), .y4m, - "
                     "or video file")
        ->capture_default_str();
    renderCommand
        ->add_option("-o,--output", render.output, "null, a .png (or out%04d.png), .y4m, - or video file")
        ->capture_default_str();
    renderCommand->add_option("--size", render.size,
                              "output size WIDTHxHEIGHT (default: the input's; a generator's 640x360)");
    renderCommand->add_flag("--keep-aspect", render.keepAspect, "fit --size to the input's visible aspect");
    renderCommand->add_option("--queue-size", render.queueSize, "frames the unit's worker queue holds");
    renderCommand->add_option("--queue-duration", render.queueDuration,
                              "seconds of frames the worker queue holds");
    renderCommand->add_flag("--no-drop", render.noDrop, "hold the input back instead of dropping frames");
    renderCommand->add_option("--frames", render.frames, "take at most this many frames from the input");
    renderCommand->add_option("--rate", render.pictureRate, "frame rate of PNG inputs and image sequences")
        ->capture_default_str();
    renderCommand->add_option("--chroma", render.chroma, "chroma layout of Y4M output: 420, 422 or 444")
        ->capture_default_str();
    renderCommand->add_option("--monitor-log", render.monitorLog,
                              "write the units' monitor data as JSON lines");
    renderCommand->add_flag("-q,--quiet", render.quiet, "print errors only");
    CLI::Option* overwrite =
        renderCommand->add_flag("-y", render.overwrite, "replace output files that exist");
    // Giving both -y and -n is a parse error.
    renderCommand->add_flag("-n", render.neverOverwrite, "never replace an output file that exists")
        ->excludes(overwrite);
    renderCommand->add_flag("--realtime", render.realtime,
                            "feed the input at its own frame rate, as a live source would (also -re)");
    addEncodingOptions(*renderCommand, render.encoding);

    DemoCommandOptions demo;
    std::vector<std::string> demoPaths, demoAssignments;
    CLI::App* demoCommand = app.add_subcommand("demo", "the test pattern through bundled compositions");
    demoCommand->add_option("-o,--output-dir", demo.folder, "folder for the contact sheet and the Y4M file")
        ->capture_default_str();
    CLI::Option* demoCompositions = addCompositions(
        *demoCommand, demoPaths, "compositions to use instead of sepia.tessel and vignette.fs");
    CLI::Option* demoSets = addSet(*demoCommand, demoAssignments);
    demoCommand->add_option("--frames", demo.frames, "frames of the test pattern")->capture_default_str();
    demoCommand->add_option("--size", demo.size, "size of the test pattern")->capture_default_str();
    demoCommand->add_flag("-q,--quiet", demo.quiet, "print errors only");
    CLI::Option* demoOverwrite =
        demoCommand->add_flag("-y", demo.overwrite, "replace the files of an earlier demo in the folder");
    demoCommand->add_flag("-n", demo.neverOverwrite, "never replace a file of an earlier demo")
        ->excludes(demoOverwrite);

    std::string inspected;
    CLI::App* inspectCommand = app.add_subcommand("inspect", "show a composition's inputs and patches");
    inspectCommand->add_option("composition", inspected, "a composition file, or the name of a bundled one")
        ->required();

    try {
        std::vector<std::string> arguments = mapFfmpegSpellings(argc, argv);
        // The parser takes the arguments last first.
        std::reverse(arguments.begin(), arguments.end());
        // The reversal put the first element, the program name, at the back; the parser must not
        // see it as an argument.
        arguments.pop_back();
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // Help and version requests also arrive as ParseError, with exit code 0; app.exit prints
        // their text.
        if (error.get_exit_code() == 0) return app.exit(error);
        std::fprintf(stderr, "tessel: %s (see tessel --help)\n", error.what());
        return 2;
    }

    try {
        installInterruptionHandlers();
        // FFmpeg's own messages only when asked for: failures reach the user as one line of ours.
        const int level = verbosity.value_or(0);
        // Without -v or with -v 0 FFmpeg stays silent, level 1 lets its errors through, and level
        // 2 or higher its informational messages as well.
        av_log_set_level(level >= 2 ? AV_LOG_INFO : level == 1 ? AV_LOG_ERROR : AV_LOG_QUIET);
        // Declared outside the condition so that the object lives until the command has returned
        // or thrown.
        std::unique_ptr<DebugPreferencesFolder> preferences;
        if (verbosity) preferences = std::make_unique<DebugPreferencesFolder>(*verbosity);
        // A parsed subcommand converts to true, so each -q counts only for its own command;
        // inspect has none.
        const bool quiet = (*renderCommand && render.quiet) || (*demoCommand && demo.quiet);
        setWarningsShown(!quiet);
        Platform::GLPixelFormat::setSoftwareFallbackReported(!quiet);
        if (*renderCommand) {
            // render.input can hold a default, so its content does not tell whether the user gave
            // one. The count also covers -i, another name of the same option.
            render.inputGiven = renderCommand->count("--input") > 0;
            render.units =
                unitsInOrder(*renderCommand, renderCompositions, renderPaths, renderSets, renderAssignments);
            render.verbosity = verbosity.value_or(0);
            return runRenderCommand(render);
        }
        if (*demoCommand) {
            demo.units = unitsInOrder(*demoCommand, demoCompositions, demoPaths, demoSets, demoAssignments);
            // The demo may run without -c, and then unitsInOrder has dropped any --set values;
            // this reports them instead of ignoring them.
            if (demo.units.empty() && !demoAssignments.empty())
                throw ToolError("--set needs a -c to apply to; the default demo takes none");
            demo.verbosity = verbosity.value_or(0);
            return runDemoCommand(demo);
        }
        return runInspectCommand(inspected);
    } catch (const Interrupted&) {
        std::fprintf(stderr, "tessel: interrupted\n");
        return kInterruptedExitStatus;
    } catch (const ToolError& error) {
        std::fprintf(stderr, "tessel: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tessel: out of memory\n");
        return 1;
    }
}

} // namespace Zelt::Tessel
