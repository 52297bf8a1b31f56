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

check_count <- function(x, name, min = 0) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < min) {
    stop_arg(name, sprintf("a single whole number >= %d", min), describe_value(x))
  }
  invisible(as.integer(x))
}
