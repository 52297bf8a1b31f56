# Print and summary methods of model spaces and models tables.

format_df <- function(d) {
  as.character(signif(d, 4))
}

# Readable label of one configuration, as "Temp(s3) + Wind(lin)".
model_label <- function(config, covariates) {
  inc <- config > 0
  if (!any(inc)) {
    return("(intercept only)")
  }
  d <- config[inc]
  parts <- ifelse(d == 1, paste0(covariates[inc], "(lin)"),
                  paste0(covariates[inc], "(s", format_df(d), ")"))
  paste(parts, collapse = " + ")
}

model_labels <- function(models) {
  covs <- model_columns(models)
  configs <- as.matrix(models[covs])
  vapply(seq_len(nrow(configs)), function(i) model_label(configs[i, ], covs), "")
}

search_description <- function(x) {
  search <- attr(x, "search")
  if (is.null(search)) {
    return(NULL)
  }
  text <- paste(search, "search")
  if (identical(search, "stochastic")) {
    chains <- attr(x, "chains")
    if (!is.null(chains)) text <- paste0(text, ", ", chains, if (chains == 1) " chain" else " chains")
    visited <- attr(x, "numVisited")
    if (!is.null(visited)) text <- paste0(text, ", ", visited, " models cached")
    non_ident <- attr(x, "numNonIdentifiable")
    if (!is.null(non_ident) && !is.na(non_ident) && non_ident > 0) {
      text <- paste0(text, ", ", non_ident, " proposals not evaluable")
    }
  }
  size <- attr(x, "numModels")
  if (identical(search, "exhaustive") && !is.null(size) && size > nrow(x)) {
    text <- paste0(text, ", the best ", format_count(nrow(x)), " of ", format_count(size),
                   " models")
  }
  prior <- attr(x, "model_prior")
  if (!is.null(prior)) text <- paste0(text, ", model prior \"", prior, "\"")
  text
}

# The line of a chain result on what its `post` covers, else NULL.
cache_share_line <- function(x) {
  share <- attr(x, "cacheShare")
  if (!is.numeric(share) || length(share) != 1L || is.na(share)) {
    return(NULL)
  }
  strwrap(paste0("post: renormalised over the cached models, which hold an estimated ",
                 format(signif(100 * share, 3)), "% of the posterior (from the visits ",
                 "of the best of them)"), exdent = 2)
}

# The note a chain result carries when a cache filled up, else NULL.
cache_note <- function(x) {
  if (!isTRUE(attr(x, "cacheFull"))) {
    return(NULL)
  }
  strwrap(paste0("Note: the chain's cache of ", attr(x, "n_cache"), " models filled up, so ",
                 "models it visited may have been dropped: post and the renormalised ",
                 "inclusion probabilities cover only the cached models and lean towards ",
                 "the best ones; the visit frequencies of inclusion_probs() count every ",
                 "iteration whatever the cache kept."),
          exdent = 2)
}

# The line of a models table whose search grew grids: the grids it ended
# with, else NULL.
grown_line <- function(x) {
  grown <- attr(x, "grown")
  if (!is.list(grown) || length(grown$covariates) == 0L) {
    return(NULL)
  }
  strwrap(paste0("Grids grown in ", grown$rounds, if (grown$rounds == 1L) " round" else
                   " rounds", ": ",
                 paste0(grown$covariates, " ", vapply(grown$from, deparse_grid, ""), " -> ",
                        vapply(grown$to, deparse_grid, ""), collapse = ", "), "."),
          exdent = 2)
}

#' @export
print.quillmoor_space <- function(x, ...) {
  d <- x$data
  covs <- x$covariates
  own <- x$covariate_degrees
  # With grids per covariate, those whose own grid holds a spline degree.
  own_spline <- if (is.null(own)) TRUE else vapply(own, function(g) max(g) >= 2, TRUE)
  smooth <- covs[d$continuous %in% TRUE & own_spline]
  cat("Model space of a ", space_kind_label(x), " response (",
      family_label(x$family), ")\n", sep = "")
  omitted <- if (!is.null(x$n_omitted) && x$n_omitted > 0) {
    paste0(" (", x$n_omitted, " row", if (x$n_omitted > 1) "s", " with missing values omitted)")
  }
  cat("  response:   ", x$response, ", n = ", d$nObs, omitted, "\n", sep = "")
  cat(strwrap(paste0(length(covs), " covariate", if (length(covs) > 1) "s", ": ",
                     paste(covs, collapse = ", ")),
              indent = 2, exdent = 4), sep = "\n")
  # Spline details only where a covariate can be smooth: a grid with a
  # degree of 2 or more and a covariate with enough distinct values.
  spline_grid <- max(x$degrees) >= 2
  can_smooth <- spline_grid && length(smooth) > 0L
  if (can_smooth) {
    cat(strwrap(paste0("may be smooth: ", paste(smooth, collapse = ", ")),
                indent = 2, exdent = 4), sep = "\n")
  }
  if (length(x$groups)) {
    groups <- vapply(names(x$groups), function(v) {
      g <- x$groups[[v]]
      paste0(v, " (", length(g$levels), " levels, ",
             if (isTRUE(g$ordered)) "polynomial" else "treatment", " contrasts)")
    }, "")
    cat(strwrap(paste0("factors: ", paste(groups, collapse = ", ")),
                indent = 2, exdent = 4), sep = "\n")
  }
  few <- x$few_values
  if (length(few) && spline_grid) {
    cat(strwrap(paste0("linear only, at most basis_dim + 2 = ", x$basis_dim + 2,
                       " distinct values: ", paste(few, collapse = ", ")),
                indent = 2, exdent = 4), sep = "\n")
  }
  if (can_smooth && !is.null(own)) {
    grids <- vapply(own[covs[d$continuous %in% TRUE]], paste, "", collapse = ", ")
    cat("  degrees of freedom, by covariate (spline basis of ", x$basis_dim,
        " columns):\n", sep = "")
    cat(paste0("    ", format(names(grids)), "  ", grids), sep = "\n")
  } else if (can_smooth) {
    cat("  degrees of freedom: ", paste(x$degrees, collapse = ", "),
        "; spline basis of ", x$basis_dim, " columns\n", sep = "")
  } else {
    cat("  terms: each covariate excluded or linear (",
        if (!spline_grid) {
          paste0("degrees = ", paste(x$degrees, collapse = ", "))
        } else {
          "no covariate may be smooth"
        }, ")\n", sep = "")
  }
  cat("  prior on g: ", describe_g_prior(x$g_prior), "\n", sep = "")
  if (!is.null(x$weights)) {
    cat("  prior weights: ", format(min(x$weights), digits = 3), " to ",
        format(max(x$weights), digits = 3), " (error variance sigma^2 / weight)\n", sep = "")
  }
  if (can_smooth && space_grows(x)) {
    cat(strwrap(paste0("grids grow in the searches where a covariate's top degree binds ",
                       "(model_space(grow = FALSE) keeps them)"), indent = 2, exdent = 4),
        sep = "\n")
  }
  print_space_computation(x)
  cat("  models in the space: ", format(space_size(x), big.mark = ",",
                                        scientific = FALSE), "\n", sep = "")
  invisible(x)
}

# "normal" or "generalised", for the printout of a space.
space_kind_label <- function(x) {
  UseMethod("space_kind_label", space_kind(x))
}

#' @exportS3Method space_kind_label quillmoor_normal_space
space_kind_label.quillmoor_normal_space <- function(x) "normal"

#' @exportS3Method space_kind_label quillmoor_glm_space
space_kind_label.quillmoor_glm_space <- function(x) "generalised"

# The lines of a space's printout on how its marginal likelihoods are
# computed: none for the closed form of a normal space.
print_space_computation <- function(x) {
  UseMethod("print_space_computation", space_kind(x))
}

#' @exportS3Method print_space_computation quillmoor_normal_space
print_space_computation.quillmoor_normal_space <- function(x) invisible(x)

#' @exportS3Method print_space_computation quillmoor_glm_space
print_space_computation.quillmoor_glm_space <- function(x) {
  if (x$family$family == "gaussian") {
    cat("  dispersion: phi = ", format(x$data$family$phi, digits = 4), "\n", sep = "")
  }
  cat("  marginal likelihood: integrated Laplace approximation, ",
      x$computation$nGaussHermite, " Gauss-Hermite nodes in log g",
      if (x$computation$higherOrderCorrection && correction_applies(x$family, x$computation))
        ", higher-order correction", "\n", sep = "")
  invisible(x)
}

#' @export
print.quillmoor_models <- function(x, n = 10, ...) {
  # Columns taken out of a table keep its class: print them as a data frame.
  if (!all(c("post", "logMargLik") %in% names(x))) {
    return(invisible(print(as.data.frame(unclass(x), optional = TRUE), ...)))
  }
  n <- check_count(n, "n", min = 1)
  total <- nrow(x)
  desc <- search_description(x)
  cat(total, if (total == 1) " model" else " models",
      if (!is.null(desc)) paste0(" (", desc, ")"), "\n", sep = "")
  if (!is.null(attr(x, "family"))) cat("family: ", attr(x, "family"), "\n", sep = "")
  if (total == 0L) {
    return(invisible(x))
  }
  shown <- x[seq_len(min(n, total)), , drop = FALSE]
  display <- data.frame(post = signif(shown$post, 4),
                        logMargLik = round(shown$logMargLik, 3),
                        check.names = FALSE)
  if ("R2" %in% names(shown)) display$R2 <- round(shown$R2, 3)
  if ("hits" %in% names(shown)) display$hits <- shown$hits
  # Left-justified labels under a left-justified header.
  labels <- format(model_labels(shown), justify = "left")
  display[[formatC("model", width = -max(nchar(labels), 5L))]] <- labels
  print(display, row.names = TRUE)
  if (total > n) {
    cat("... ", total - n, " more model", if (total - n > 1) "s", "\n", sep = "")
  }
  note <- c(cache_share_line(x), cache_note(x), grown_line(x), top_degree_note(x))
  if (length(note)) cat(note, sep = "\n")
  invisible(x)
}

#' Summary of a models table
#'
#' The best model with its posterior probability, how much posterior mass the
#' table's rows hold, and the inclusion probabilities of the covariates (as
#' [inclusion_probs()]: for a stochastic search its default estimate).
#'
#' @param object A models table from [search_exhaustive()] or
#'   [search_stochastic()].
#' @param x A `summary.quillmoor_models` object.
#' @param ... Unused.
#' @return `summary()` gives an object of class `summary.quillmoor_models`: a
#'   list with `n_models` (rows of the table), `search` (a description of the
#'   search), `best` (label of the best model, such as "Temp(s3) +
#'   Wind(lin)"), `best_post`, `total_post` (the sum of `post` over the rows)
#'   and `inclusion`. Its print method returns it invisibly.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' summary(search_exhaustive(space, progress = FALSE))
#' @export
summary.quillmoor_models <- function(object, ...) {
  best <- if (nrow(object) > 0L) 1L else integer(0)
  structure(list(
    n_models = nrow(object),
    search = search_description(object),
    family = attr(object, "family"),
    best = if (length(best)) model_labels(object[best, , drop = FALSE]) else NA_character_,
    best_post = if (length(best)) object$post[best] else NA_real_,
    total_post = sum(object$post),
    inclusion = inclusion_probs(object),
    note = c(cache_note(object), grown_line(object), top_degree_note(object)),
    top_degree = attr(object, "topDegree")
  ), class = "summary.quillmoor_models")
}

#' @rdname summary.quillmoor_models
#' @export
print.summary.quillmoor_models <- function(x, ...) {
  cat(x$n_models, if (x$n_models == 1) " model" else " models",
      if (!is.null(x$search)) paste0(" (", x$search, ")"), "\n", sep = "")
  if (!is.null(x$family)) cat("family: ", x$family, "\n", sep = "")
  cat("best model: ", x$best, " (post ", signif(x$best_post, 4), ")\n", sep = "")
  cat("posterior probability held by the table: ", signif(x$total_post, 4), "\n", sep = "")
  incl <- x$inclusion
  # A chain's estimate names itself in its print.
  if (!inherits(incl, "quillmoor_inclusion")) cat("inclusion probabilities:\n")
  for (k in intersect(c("included", "smooth", "mcse", "mcse_smooth"), names(incl))) {
    incl[[k]] <- round(incl[[k]], 4)
  }
  print(incl, row.names = FALSE)
  if (length(x$note)) cat(x$note, sep = "\n")
  invisible(x)
}
