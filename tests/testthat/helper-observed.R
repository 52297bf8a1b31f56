# Evaluates `expr`, collecting its warnings (muffled) and its console lines:
# a list of the value, the warning messages and the lines.
observed <- function(expr) {
  warnings <- character(0)
  lines <- utils::capture.output(value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))
  list(value = value, warnings = warnings, lines = lines)
}
