# Console output and warnings of the native searches: the progress bar shown
# live or captured, and the native warnings (one per model where they arise)
# gathered into one warning per kind and search.

# Calls `fun()` with its console output captured (and shown live as well when
# `progress` is TRUE) and its warnings collected instead of raised. Returns the
# value, the console lines and the warning messages.
captured_call <- function(fun, progress = FALSE) {
  warnings <- character(0)
  console <- withCallingHandlers(
    utils::capture.output(value <- fun(), split = isTRUE(progress)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, console = console, warnings = warnings)
}

laplace_pattern <- "^Using the Laplace approximation"

# Raises the collected native warnings of one search: the 2F1 fallback once
# with its count and meaning, every other message once with its count.
raise_collected_warnings <- function(messages) {
  if (length(messages) == 0L) {
    return(invisible(NULL))
  }
  laplace <- grepl(laplace_pattern, messages)
  if (any(laplace)) {
    warning(sprintf(paste0(
      "The hyper-g Bayes factor fell back on its Laplace approximation for %d model ",
      "evaluation%s, where the Gauss hypergeometric function 2F1 overflowed (large n ",
      "with a high R2): those log marginal likelihoods are close approximations, not ",
      "exact values"), sum(laplace), if (sum(laplace) > 1L) "s" else ""), call. = FALSE)
  }
  others <- messages[!laplace]
  counts <- table(factor(others, levels = unique(others)))
  for (msg in names(counts)) {
    k <- counts[[msg]]
    warning(if (k > 1L) sprintf("%s (%d times in this search)", msg, k) else msg,
            call. = FALSE)
  }
  invisible(NULL)
}

# The three counts a chain prints at its end, read back from its console text.
chain_counts <- function(console) {
  text <- paste(console, collapse = "\n")
  count <- function(label) {
    m <- regmatches(text, regexec(paste0(label, ":\\s+(-?[0-9]+)"), text))[[1L]]
    if (length(m) == 2L) as.integer(m[2L]) else NA_integer_
  }
  c(nonIdentifiable = count("Number of non-identifiable model proposals"),
    cached = count("Number of total cached models"),
    returned = count("Number of returned models"))
}
