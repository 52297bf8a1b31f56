# Small argument checks shared by the user-facing functions. Each stops with a
# message that names the argument and says what was wrong.

stop_arg <- function(name, should, but = NULL) {
  arg_stop(name, "must be ", should, if (!is.null(but)) paste0(", not ", but))
}

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1) return(sprintf("a %s vector of length %d", class(x)[1], length(x)))
  if (is.na(x)) return("NA")
  if (is.character(x)) return(sprintf("\"%s\"", x))
  format(x)
}

check_number <- function(x, name, finite = TRUE) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || (finite && !is.finite(x))) {
    stop_arg(name, if (finite) "a single finite number" else "a single number",
             describe_value(x))
  }
  invisible(as.double(x))
}

# A count that fits R's integers: whole, at least `min` and at most `max` (by
# default .Machine$integer.max), so that no later coercion loses it.
check_count <- function(x, name, min = 0, max = .Machine$integer.max, max_hint = NULL) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < min ||
      (is.finite(x) && x != round(x))) {
    stop_arg(name, sprintf("a single whole number >= %d", min), describe_value(x))
  }
  if (x > max) {
    limit <- format(max, big.mark = ",", scientific = FALSE)
    stop_arg(name, if (max == .Machine$integer.max) {
      paste0("at most ", limit, ", the largest integer R holds")
    } else {
      paste0("at most ", limit, if (!is.null(max_hint)) paste0(" ", max_hint))
    }, describe_value(x))
  }
  invisible(as.integer(x))
}

format_count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

arg_stop <- function(arg, ...) {
  stop(sprintf("`%s` %s", arg, paste0(...)), call. = FALSE)
}

# Comma-separated, quoted list of names for messages.
quote_names <- function(x) {
  paste0("'", x, "'", collapse = ", ")
}

is_whole <- function(x, tol = 1e-8) {
  is.numeric(x) & !is.na(x) & is.finite(x) & abs(x - round(x)) < tol
}

match_choice <- function(x, choices, name) {
  if (identical(x, choices)) {
    return(choices[1L])
  }
  if (!is.character(x) || length(x) != 1L || !(x %in% choices)) {
    arg_stop(name, "must be one of ", paste0('"', choices, '"', collapse = ", "))
  }
  x
}
