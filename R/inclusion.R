# Posterior inclusion probabilities of the covariates from a models table.

# Names of the covariate columns of a models table: the "covariates" attribute,
# or, once subsetting has dropped it, the columns before "logMargLik".
model_columns <- function(models) {
  covs <- attr(models, "covariates")
  if (!is.null(covs) && all(covs %in% names(models))) {
    return(covs)
  }
  pos <- match("logMargLik", names(models))
  if (is.na(pos) || pos < 2L) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic()")
  }
  names(models)[seq_len(pos - 1L)]
}

check_models <- function(models) {
  if (!is.data.frame(models) || !("post" %in% names(models))) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic()")
  }
  invisible(models)
}

inclusion_from <- function(configs, post, covariates) {
  configs <- as.matrix(configs)
  data.frame(covariate = covariates,
             included = colSums(post * (configs > 0)),
             smooth = colSums(post * (configs > 1)),
             stringsAsFactors = FALSE, row.names = NULL)
}

# Whether a table is still the whole result of a chain: row subsetting keeps
# the attributes, so the number of rows is compared too.
is_whole_chain_result <- function(models) {
  returned <- attr(models, "numReturned")
  is.null(returned) || identical(nrow(models), as.integer(returned))
}

# The search's own inclusion probabilities (a chain's, over its whole cache)
# while the table is still that search's result, else NULL.
search_inclusion <- function(models) {
  incl <- attr(models, "inclusionProbs")
  if (is.data.frame(incl) && identical(incl$covariate, model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(incl)
  }
  NULL
}

# The configurations and posterior probabilities of every model a chain
# cached, while the table is still that chain's result, else NULL.
search_cache <- function(models) {
  cache <- attr(models, "cache")
  if (is.list(cache) && is.matrix(cache$configs) &&
      identical(colnames(cache$configs), model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(cache)
  }
  NULL
}

#' Posterior inclusion probabilities
#'
#' For every covariate, the posterior probability that it is in the model
#' (degrees of freedom above 0) and that it is smooth (above 1).
#'
#' What they cover depends on the table:
#' * a result of [search_exhaustive()]: the sums of `post` over the models
#'   evaluated, by default the whole model space;
#' * a result of [search_stochastic()]: the chain's own probabilities over all
#'   the models in its cache (or the union of the chains' caches), not only the
#'   `n_models` rows the table shows. They are exact for the posterior
#'   restricted to the cached models; see the section on the cache in
#'   [search_stochastic()] for what a full cache means;
#' * any other table, such as rows taken out of a result: the sums of `post`
#'   over its rows, not renormalised, so for a table that holds only part of
#'   the posterior mass they are the probabilities of those models.
#'
#' A covariate that may not be smooth (linear-only) has `smooth` 0.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()].
#' @return A data frame with columns `covariate`, `included` and `smooth`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' inclusion_probs(search_exhaustive(space, progress = FALSE))
#' @export
inclusion_probs <- function(models) {
  check_models(models)
  covs <- model_columns(models)
  incl <- search_inclusion(models)
  if (is.null(incl)) {
    incl <- inclusion_from(models[covs], models$post, covs)
  }
  incl
}

# Share of posterior mass above which a covariate's top degree of the grid is
# reported: the data may want more degrees of freedom than the grid offers.
top_degree_threshold <- 0.5

# Per covariate that may be smooth, the posterior mass of the models that give
# it the top degree of the grid (from `configs` and `post`, or given per
# covariate in `mass`); only those above the threshold, as a data
# frame (covariate, degree, mass), with no rows when none is or the grid has
# no spline degree.
top_degree_mass <- function(configs, post, space, mass = NULL) {
  top <- max(space$degrees)
  none <- data.frame(covariate = character(0), degree = numeric(0), mass = numeric(0),
                     stringsAsFactors = FALSE)
  smooth <- which(space$data$continuous)
  if (top < 2 || length(smooth) == 0L || (is.null(mass) && length(post) == 0L)) {
    return(none)
  }
  if (is.null(mass)) {
    configs <- as.matrix(configs)
    post[!is.finite(post)] <- 0
    mass <- colSums(post * (configs[, smooth, drop = FALSE] == top)) / sum(post)
  } else {
    mass <- mass[smooth]
  }
  high <- mass > top_degree_threshold
  if (!any(high)) {
    return(none)
  }
  data.frame(covariate = space$covariates[smooth][high], degree = top,
             mass = unname(mass[high]), stringsAsFactors = FALSE)
}

# The advice on a grid whose top degree holds most of a covariate's mass.
top_degree_advice <- function(top, space_degrees, basis_dim) {
  top_degree <- max(space_degrees)
  wider <- min(2 * top_degree, basis_dim)
  if (wider > top_degree) {
    extra <- if (wider >= top_degree + 2) seq(top_degree + 2, wider, by = 2) else wider
    sprintf("a wider grid such as degrees = c(%s, %s) may fit better",
            paste(space_degrees, collapse = ", "), paste(extra, collapse = ", "))
  } else {
    sprintf("a larger basis_dim (now %d) and a wider grid of degrees may fit better",
            basis_dim)
  }
}

# Warns when the top degree of the grid holds most of the posterior mass of
# a covariate (a curve that may need more degrees of freedom), and returns
# the table of such covariates for the result's attribute. `mass`, when
# given, holds each covariate's posterior mass at the top degree (of a
# streamed enumeration) instead of the configurations and their posterior.
warn_top_degree <- function(configs, post, space, mass = NULL) {
  top <- top_degree_mass(configs, post, space, mass)
  if (nrow(top)) {
    # The printed note of the table repeats the same advice.
    attr(top, "advice") <- top_degree_advice(top, space$degrees, space$basis_dim)
    warning(sprintf(paste0("The top degree of the grid (%s degrees of freedom) holds ",
                           "most of the posterior mass of %s: %s"),
                    format(top$degree[1L]),
                    paste0(top$covariate, " (", format(signif(top$mass, 3)), ")",
                           collapse = ", "),
                    attr(top, "advice")),
            call. = FALSE)
  }
  top
}

# The printed note of a models table whose grid was too narrow, else NULL.
top_degree_note <- function(models) {
  top <- attr(models, "topDegree")
  if (!is.data.frame(top) || nrow(top) == 0L) {
    return(NULL)
  }
  strwrap(paste0("Note: the top degree of the grid (", format(top$degree[1L]),
                 " degrees of freedom) holds most of the posterior mass of ",
                 paste0(top$covariate, " (", format(signif(top$mass, 3)), ")",
                        collapse = ", "), "; ",
                 if (is.character(attr(top, "advice"))) attr(top, "advice") else
                   "a wider grid of degrees may fit better", "."), exdent = 2)
}
