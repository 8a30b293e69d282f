/*
 * Turns a step, or a whole shrunk story that failed, into plain text for a failure message. tell
 * writes the heading, the agents and the environment the runs share, has tell_step word each step
 * in order, and closes with what the failing play printed and where it left the model. tell_step
 * chooses its wording by the step's kind, and for a deliver or a hook puts the notes of
 * full_disk_text on the command line before the line feed. Nothing here keeps state or changes the
 * step.
 */
#include "scenario/tell.hpp"

#include "runner/process_transcript.hpp"
#include "runner/shown_bytes.hpp"
#include "scenario/describe.hpp"

namespace scenario {
namespace {

// Five spaces, the width of the "  1. " that tell puts before a step, so the lines below a command
// line up with its text for steps 1 to 9.
constexpr std::string_view k_story_indent = "     ";
constexpr std::size_t k_story_stream_bytes = 600;

// A step's input and the failing run's output both pass through here, so they share one indent and
// one byte figure.
std::string stream(std::string_view label, std::string_view bytes) {
  return runner::show_stream(label, bytes, k_story_indent, k_story_stream_bytes);
}

std::string row_age_text(RowAge age) {
  switch (age) {
    case RowAge::live:
      return "created now with ttl_seconds " + std::to_string(k_live_ttl_seconds) + " (live)";
    case RowAge::timeless:
      return "created_at 0 with ttl_seconds 0 (never expires)";
    case RowAge::expired:
      return "created " + std::to_string(k_expired_age_seconds) + " s ago with ttl_seconds " +
             std::to_string(k_expired_ttl_seconds) + " (expired)";
    // The age and the ttl are the same constant, so the row reaches its end at the moment it is
    // laid: were the ttl 60, this would read "created 60 s ago with ttl_seconds 60".
    case RowAge::expiring:
      return "created " + std::to_string(k_expired_ttl_seconds) + " s ago with ttl_seconds " +
             std::to_string(k_expired_ttl_seconds) + " (expired as it is laid)";
  }
  // Each listed age returns above; a value outside them gives empty text.
  return {};
}

std::string tell_marker_edit(const Step& step) {
  switch (step.marker) {
    case MarkerEdit::leave_has_messages:
      return ".has-messages left in " + step.agent + "'s perch by hand\n";
    case MarkerEdit::remove_has_messages:
      return ".has-messages removed from " + step.agent + "'s perch by hand\n";
    case MarkerEdit::leave_idle_ready:
      return ".idle-ready left in " + step.agent + "'s perch by hand\n";
    case MarkerEdit::remove_idle_ready:
      return ".idle-ready removed from " + step.agent + "'s perch by hand\n";
  }
  return {};
}

std::string tell_plant(const Step& step) {
  // The cut is by length alone, so plant_entry's path has to begin with ".zeb/"; what is left is
  // then told relative to $ZEB_HOME.
  const std::string where = plant_entry(step.site, step.agent).substr(std::string(".zeb/").size());
  if (step.kind == StepKind::unplant) {
    // A marker is told as removed when something is planted in its place, so there is nothing to
    // put back; what stood at another site was set aside and returns. The two wordings have to
    // stay in step.
    const bool marker = step.site == PlantSite::has_messages || step.site == PlantSite::idle_ready;
    return "another program takes away what it left at $ZEB_HOME/" + where +
           (marker ? "" : ", and puts back what was there") + "\n";
  }
  return "another program " +
         std::string(step.site == PlantSite::has_messages || step.site == PlantSite::idle_ready
                         ? "removes"
                         : "sets aside") +
         " $ZEB_HOME/" + where + " and leaves " + planted_text(step.planted) + " there (" +
         step.agent + "'s)\n";
}

// "env: KEZ_SESSION_ID=WORD", or that the run has none.
std::string tell_session_variable(const Step& step) {
  const std::optional<std::string> variable = session_variable(step);
  // Only an absent value reads as no variable. An empty string is a variable that is set but
  // empty, as for SessionGiven::event_only, and is still told as KEZ_SESSION_ID= with its quoted
  // word.
  if (!variable) return "env: no KEZ_SESSION_ID";
  return "env: KEZ_SESSION_ID=" + runner::shell_word(*variable);
}

// A note for a run none of whose files may grow past a size, and for one
// told its kezery otherwise than by ZEB_HOME.
std::string full_disk_text(const Step& step) {
  // Each note opens with three spaces and holds no line feed of its own, since the caller ends the
  // command line after the last one. A step with nothing special gives an empty string, and
  // several notes may follow one another in this order.
  std::string text;
  // Tests whether a limit is set, not its value: a limit of 0 is told as "0 bytes".
  if (step.file_size_limit) {
    text += "   (a full disk: no file may grow past " + std::to_string(*step.file_size_limit) +
            " bytes)";
  }
  if (step.stdout_pipe_small) text += "   (its stdout a pipe of one page)";
  if (step.host_stops_reading) text += "   (which the host takes only once it has exited)";
  if (step.crowd > 0) {
    text += "   (the kezery crowded with " + with_thousands(step.crowd) +
            " more perches, each naming a session of its own)";
  }
  if (step.open_file_limit) {
    text += "   (at most " + with_thousands(static_cast<std::size_t>(*step.open_file_limit)) +
            " descriptors open at once)";
  }
  if (step.stdin_directory) text += "   (its stdin a directory)";
  if (step.refused != Refused::none) text += "   (" + refusal_text(step.refused) + ")";
  if (step.as_user) text += "   (as an ordinary user, nobody, who owns the home)";
  // The racing deliver has no step of its own: its recipient is raced_by_deliver_to, while its
  // sender and body are borrowed from this step's fields.
  if (!step.raced_by_deliver_to.empty()) {
    text += "   (its removal of .has-messages held back " +
            std::to_string(k_marker_removal_held_ms) + " ms; " + std::to_string(k_race_start_ms) +
            " ms after its start, kez deliver " + step.raced_by_deliver_to + " " + step.sender +
            " starts, stdin " + json_quoted(step.body) + ")";
  }
  if (step.leftover_temporary) {
    text += "   (it finds a file an earlier process of its pid left at .session-cache.tmp.<pid>)";
  }
  // The notes name held_agent, which is separate from the step's agent and has to be set along
  // with spool_held; left empty, the text would read "holds 's spool.db".
  switch (step.spool_held) {
    case SpoolHeld::none:
      break;
    case SpoolHeld::moment:
      text += "   (another program holds " + step.held_agent +
              "'s spool.db write lock as it starts, for " + std::to_string(k_moment_held_ms) +
              " ms)";
      break;
    case SpoolHeld::moment_in_rollback_journal:
      text += "   (another program puts " + step.held_agent +
              "'s spool.db in a rollback journal and holds its write lock as it starts, for " +
              std::to_string(k_moment_held_ms) + " ms)";
      break;
    case SpoolHeld::past_the_wait:
      text += "   (another program holds " + step.held_agent +
              "'s spool.db write lock until it has ended)";
      break;
    case SpoolHeld::past_the_wait_in_rollback_journal:
      text += "   (another program puts " + step.held_agent +
              "'s spool.db in a rollback journal and holds its write lock until it has ended)";
      break;
  }
  // ZEB_HOME being set is the usual case, which tell states once for the whole story, so only
  // departures from it get a note.
  switch (step.kezery_given) {
    case KezeryGiven::zeb_home:
      break;
    case KezeryGiven::home_only:
      text += "   (ZEB_HOME unset, HOME the story's home)";
      break;
    case KezeryGiven::zeb_home_empty:
      text += "   (ZEB_HOME empty, HOME the story's home)";
      break;
    case KezeryGiven::nowhere:
      text += "   (ZEB_HOME unset, HOME and USERPROFILE empty)";
      break;
  }
  return text;
}

}  // namespace

std::string tell_step(const Step& step) {
  switch (step.kind) {
    case StepKind::deliver:
      // A ttl is shown whenever one is given, 0 included: 60 gives "$ kez deliver --ttl 60 agent-a
      // s".
      return "$ kez deliver " +
             (step.ttl_seconds ? "--ttl " + std::to_string(*step.ttl_seconds) + " " : "") +
             runner::shell_word(step.agent) + " " + runner::shell_word(step.sender) +
             full_disk_text(step) + "\n" + stream("stdin", step.body);
    case StepKind::hook_check:
    case StepKind::hook_idle:
      // The input shown is event_text's, so padding, nesting or a cut appears as the run gets it.
      // With a directory as stdin there are no bytes to show, and the stream is left out.
      return std::string("$ kez ") +
             (step.kind == StepKind::hook_check ? "hook-check" : "hook-idle") +
             (step.stdout_unread ? "   (the host has closed its stdout unread)" : "") +
             full_disk_text(step) + "\n" + std::string(k_story_indent) +
             tell_session_variable(step) + "\n" +
             (step.stdin_directory ? std::string() : stream("stdin", event_text(step)));
    case StepKind::restart:
      // A session_id that is not a string is shown as JSON, so a null reads "its session_id is
      // null"; without one, the step's session is named. The notes after it are independent and
      // can add up.
      return step.agent + " registers again: its info.json names " +
             (step.session_not_a_string
                  ? "no session: its session_id is " + step.session_not_a_string->dump()
                  : "session " + runner::shell_word(step.session)) +
             (step.info_at_cap ? ", padded with spaces to exactly " + std::to_string(k_info_cap) +
                                     " bytes, kez's cap"
                               : "") +
             (step.registered_at_once
                  ? ", modified at the very instant of the newest other registration"
                  : "") +
             (step.registered_across_a_second
                  ? ", modified a nanosecond after the newest other registration, across the "
                    "edge of a second"
                  : "") +
             "\n";
    case StepKind::spool_row:
      return "another program queues a row in " + step.agent + "'s spool.db from " +
             json_quoted(step.sender) + ", " + row_age_text(step.age) +
             (step.leaves_has_messages ? ", and leaves .has-messages" : "") + "\n" +
             stream("body", step.body);
    case StepKind::inbox_file:
      // Shows the file as inbox_text builds it from sender and body, not the body alone.
      return "another program leaves a .msg file in " + step.agent + "'s inbox\n" +
             stream("file", inbox_text(step.sender, step.body));
    case StepKind::perch_moved:
      return step.agent +
             "'s perch is moved out of the kezery, a symbolic link to it left at its name an "
             "hour ago\n";
    case StepKind::empty_spool:
      return "a deliver killed before its first commit leaves " + step.agent +
             " an empty spool.db (where there is none) and .has-messages\n";
    case StepKind::marker_edit:
      return tell_marker_edit(step);
    case StepKind::plant:
    case StepKind::unplant:
      return tell_plant(step);
    case StepKind::other_command: {
      // Each argument is quoted by itself, so one holding a space still reads as one word. The
      // notes and the environment line are for deliver and the hooks.
      std::string line = "$ kez";
      for (const std::string& argument : step.arguments) line += " " + runner::shell_word(argument);
      return line + "\n" + stream("stdin", step.body);
    }
  }
  return {};
}

std::string tell(const Shrunk& shrunk, bool replay_kept_to_model, std::size_t drawn_steps,
                 std::string_view replay) {
  const Scenario& story = shrunk.story;
  const std::size_t steps = story.steps.size();
  // Opens with a space because it continues the caller's sentence. The first count is the shrunk
  // story's, drawn_steps the length before shrinking: 12 steps shrunk to one read "in a story of 1
  // step (seed 7, which drew 12 steps; ...".
  std::string text = " in a story of " + std::to_string(steps) + (steps == 1 ? " step" : " steps") +
                     " (seed " + std::to_string(story.seed) + ", which drew " +
                     std::to_string(drawn_steps) + " steps; " + std::to_string(shrunk.plays) +
                     " shorter stories played" +
                     (shrunk.bounded ? ", up to the bound of shrinking" : "") + "):\n";
  text += "  agents:";
  for (const Registration& agent : story.agents) {
    // The first agent is known by its address, which works because the loop binds a reference; a
    // copy would never match, and the list would open with a comma.
    text += (&agent == &story.agents.front() ? " " : ", ") + agent.agent + " with session " +
            runner::shell_word(agent.session);
  }
  text += story.agents.empty() ? " none\n" : "\n";
  text += "  every run of kez has ZEB_HOME=$HOME/.zeb, HOME and USERPROFILE $HOME/" +
          std::string(k_user_home) + ", $HOME the story's own fresh home\n";
  for (std::size_t index = 0; index < story.steps.size(); ++index) {
    // tell_step ends its text in a line feed, so none is added here.
    text += "  " + std::to_string(index + 1) + ". " + tell_step(story.steps[index]);
  }
  const RunOutput& output = shrunk.outcome.output;
  // Follows the last numbered step at the same indent, so it reads as the result of that step's
  // run.
  text += std::string(k_story_indent) + "exit: " + std::to_string(output.exit_code) + "\n";
  text += stream("stdout", output.out);
  text += stream("stderr", output.err);
  text += "  the model: " + shrunk.outcome.disagreement.expected + "\n";
  text += "  the tool: " + shrunk.outcome.disagreement.got + "\n";
  text += "  the tool's choices until then: " + shrunk.outcome.choices + "\n";
  if (replay_kept_to_model) {
    text += "  its last play kept to the model: the tool does not do the same from run to run\n";
  }
  // Ends without a line feed, unlike the lines before it.
  text += "  replay: " + std::string(replay);
  return text;
}

}  // namespace scenario
