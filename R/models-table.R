# The table of models a search returns: its columns and attributes, the
# posterior probabilities normalised from the log marginal likelihoods and
# log priors, and the models that could not be evaluated.

log_sum_exp <- function(x) {
  m <- max(x)
  if (!is.finite(m)) {
    return(m)
  }
  m + log(sum(exp(x - m)))
}

# Posterior probabilities from log posteriors (log marginal likelihood plus
# log prior), the one normalisation of every search and re-weighting. A
# model without a finite or +Inf log posterior (one that could not be
# evaluated, NA or NaN, or one the prior rules out, -Inf) gets post 0 and
# leaves the normalising constant; the others are normalised by
# `log_norm_const`, by default the log of their summed unnormalised
# posterior (given by a native search that summed more models than it
# kept). When no model counts, every post and the constant are NaN.
# Returns list(post, logNormConst).
posterior_probs <- function(log_post, log_norm_const = NULL) {
  counts <- !is.na(log_post) & log_post > -Inf
  if (!any(counts)) {
    return(list(post = rep(NaN, length(log_post)), logNormConst = NaN))
  }
  if (is.null(log_norm_const)) log_norm_const <- log_sum_exp(log_post[counts])
  post <- exp(log_post - log_norm_const)
  if (!all(counts)) post[!counts] <- 0
  list(post = post, logNormConst = log_norm_const)
}

# Why models could not be evaluated: more linear coefficients than the
# observations allow (n < p + 1, p the number of linear columns of the
# included covariates, a factor counting its contrast columns), or otherwise
# a singular design (collinear covariates).
unfit_reasons <- function(configs, n, counts = rep(1L, ncol(as.matrix(configs)))) {
  p <- drop((as.matrix(configs) > 0) %*% counts)
  ifelse(n < p + 1, "few", "singular")
}

# One warning for the models flagged `bad`; `tail` ends it (by default what
# becomes of their posterior probabilities).
warn_unfit <- function(bad, configs, n, counts = rep(1L, ncol(as.matrix(configs))),
                       tail = NULL) {
  n_bad <- sum(bad)
  if (n_bad == 0L) {
    return(invisible(NULL))
  }
  reasons <- unfit_reasons(configs[bad, , drop = FALSE], n, counts)
  parts <- c(
    if (any(reasons == "few")) {
      sprintf("%d with n < p + 1 (more coefficients than the %d observations allow)",
              sum(reasons == "few"), n)
    },
    if (any(reasons == "singular")) {
      sprintf("%d with a singular design (collinear covariates)", sum(reasons == "singular"))
    })
  total <- nrow(configs)
  if (is.null(tail)) {
    tail <- if (n_bad < total) {
      sprintf("they get post 0 and the posterior is normalised over the other %d models",
              total - n_bad)
    } else {
      "no posterior probabilities can be given"
    }
  }
  warning(sprintf("%d of %d models could not be evaluated: %s; %s", n_bad, total,
                  paste(parts, collapse = ", "), tail), call. = FALSE)
}

# A models table: one column per covariate with its degrees of freedom, then
# the given value columns, sorted by posterior probability.
new_models_table <- function(configs, values, space, attrs) {
  # Rows sorted by post, the columns built in that order (a data frame's
  # own row indexing costs more than the search of a small space).
  # Rows that come in that order already (an enumeration's, best first)
  # keep it: a stable sort would leave them as they are.
  sorted <- isFALSE(is.unsorted(-values$post))
  ord <- if (sorted) seq_along(values$post) else
    order(values$post, decreasing = TRUE, na.last = TRUE)
  columns <- lapply(seq_len(ncol(configs)), function(j) {
    as.numeric(if (sorted) configs[, j] else configs[ord, j])
  })
  names(columns) <- space$covariates
  for (k in names(values)) {
    if (!is.null(values[[k]])) columns[[k]] <- if (sorted) values[[k]] else values[[k]][ord]
  }
  table <- structure(columns, row.names = .set_row_names(length(ord)), class = "data.frame")
  # Per-model diagnostics of an evaluator follow the rows.
  if (is.data.frame(attrs$diagnostics)) {
    attrs$diagnostics <- attrs$diagnostics[ord, , drop = FALSE]
    rownames(attrs$diagnostics) <- NULL
  }
  attrs <- c(list(covariates = space$covariates, continuous = space$data$continuous,
                  degrees = space$degrees, covariate_degrees = space$covariate_degrees),
             attrs)
  attrs <- c(attrs, space_table_attributes(space))
  for (k in names(attrs)) attr(table, k) <- attrs[[k]]
  class(table) <- c("quillmoor_models", "data.frame")
  table
}

# Attributes of a models table that depend on the kind of space: the family
# and link of a generalised space.
space_table_attributes <- function(space) {
  UseMethod("space_table_attributes", space_kind(space))
}

#' @exportS3Method space_table_attributes quillmoor_normal_space
space_table_attributes.quillmoor_normal_space <- function(space) list()

#' @exportS3Method space_table_attributes quillmoor_glm_space
space_table_attributes.quillmoor_glm_space <- function(space) {
  list(family = family_label(space$family))
}

# Per-model diagnostics of a streamed search's evaluator: those of the
# generalised evaluator as a data frame; a normal space has none.
search_diagnostics <- function(space, extras) {
  UseMethod("search_diagnostics", space_kind(space))
}

#' @exportS3Method search_diagnostics quillmoor_normal_space
search_diagnostics.quillmoor_normal_space <- function(space, extras) NULL

#' @exportS3Method search_diagnostics quillmoor_glm_space
search_diagnostics.quillmoor_glm_space <- function(space, extras) as.data.frame(extras)
