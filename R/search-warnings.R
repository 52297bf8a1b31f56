# The native warnings of a search come back counted, one count per message
# (attribute "warnings" of the native result); they are raised here once per
# kind and search.

# The counts of several native results added by message, in order of first
# appearance.
warning_counts <- function(results) {
  sum_warning_counts(lapply(results, function(r) attr(r, "warnings")))
}

# Several vectors of counts (message -> count) added by message.
sum_warning_counts <- function(counts) {
  counts <- unlist(counts)
  if (length(counts) == 0L) {
    return(stats::setNames(integer(0), character(0)))
  }
  total <- vapply(split(counts, factor(names(counts), levels = unique(names(counts)))),
                  sum, numeric(1))
  stats::setNames(as.integer(total), names(total))
}

laplace_pattern <- "^Using the Laplace approximation"

# Raises the counted native warnings of one search: the 2F1 fallbacks once
# with their total and meaning, every other message once with its count.
raise_collected_warnings <- function(counts) {
  if (length(counts) == 0L) {
    return(invisible(NULL))
  }
  laplace <- grepl(laplace_pattern, names(counts))
  n_laplace <- sum(counts[laplace])
  if (n_laplace > 0L) {
    warning(sprintf(paste0(
      "The hyper-g Bayes factor fell back on its Laplace approximation for %d model ",
      "evaluation%s, where the Gauss hypergeometric function 2F1 overflowed (large n ",
      "with a high R2): those log marginal likelihoods are close approximations, not ",
      "exact values"), n_laplace, if (n_laplace > 1L) "s" else ""), call. = FALSE)
  }
  others <- counts[!laplace]
  for (msg in names(others)) {
    k <- others[[msg]]
    warning(if (k > 1L) sprintf("%s (%d times in this search)", msg, k) else msg,
            call. = FALSE)
  }
  invisible(NULL)
}
