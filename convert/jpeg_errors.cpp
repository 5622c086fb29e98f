#include "convert/jpeg_errors.h"

#include <cerrno>

// The message codes; after jpeglib.h.
#include <jerror.h>

namespace dropshrink {

namespace {

[[noreturn]] void TrapErrorExit(j_common_ptr info) {
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  // errno first: it belongs to the failed read or write behind the error.
  trap->trouble->systemError = errno;
  trap->trouble->code = info->err->msg_code;
  (*info->err->format_message)(info, trap->trouble->text);
  longjmp(trap->jump, 1);
}

// Warnings (corrupt data) do not stop the work and are not shown; running
// out of data is remembered, since the rest of the picture is then grey.
void TrapEmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  if (info->err->msg_code == JWRN_JPEG_EOF) trap->trouble->endedEarly = true;
  ++info->err->num_warnings;
}

// The message of a fatal error goes nowhere.
void SilentOutputMessage(j_common_ptr) {}

}  // namespace

void ArmTrap(JpegErrorTrap* trap, JpegTrouble* trouble, j_common_ptr object,
             StdErrorFunction stdError) {
  object->err = stdError(&trap->manager);
  trap->manager.error_exit = TrapErrorExit;
  trap->manager.emit_message = TrapEmitMessage;
  trap->manager.output_message = SilentOutputMessage;
  trap->trouble = trouble;
}

RestingErrors::RestingErrors(StdErrorFunction stdError) {
  stdError(&manager_);
  manager_.output_message = SilentOutputMessage;
}

}  // namespace dropshrink
