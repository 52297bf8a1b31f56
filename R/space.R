# Model spaces: from a formula and a data frame to the data list the native
# searches read, plus what plots and predictions need later.

# Column names of the models tables; no covariate may take one of them.
reserved_names <- c("logMargLik", "logPrior", "post", "R2", "hits", "prob", "nModels")

#' Build the model space of an additive regression
#'
#' Validates the data and prepares everything the searches need: the centred
#' linear design, and for every covariate that may be smooth a penalised cubic
#' B-spline basis in mixed-model form (orthogonal to the intercept and the
#' linear term, with a diagonal cross product) together with the spline
#' variances that correspond to whole degrees of freedom.
#'
#' Every covariate enters a model not at all (0 degrees of freedom), linearly
#' (1) or as a penalised spline with the given degrees of freedom (above 1),
#' the spline always on top of the linear term. Numeric covariates with more
#' than `basis_dim + 2` distinct values may be smooth; other numeric and logical
#' covariates enter linearly or not at all. A message names the numeric
#' covariates that become linear-only for want of distinct values (with few
#' observations, that may be all of them; a smaller `basis_dim` helps).
#'
#' A factor (or a character column) with k levels is one linear-only
#' covariate with k - 1 contrast columns: treatment contrasts against the first
#' level (columns named `factor.level`), or for an ordered factor orthogonal
#' polynomials (`factor.L`, `factor.Q`, ...), as R's defaults. It enters a model
#' with all its columns or not at all, the model priors and inclusion
#' probabilities count it as one covariate, and its effect curve has one value
#' per level. With `factors = "indicators"` the k - 1 level indicators are
#' separate covariates instead, each in or out of a model on its own. A factor
#' with more levels than half the number of rows is refused (an identifier
#' rather than a grouping).
#'
#' Rows are chosen as by [stats::lm()]: `subset` is evaluated in `data`, and
#' missing values in the columns used are an error under `na.action =
#' na.fail` (the default) or drop their rows under `na.omit` and
#' `na.exclude`; the number of rows dropped is kept in the space and printed.
#' Under `na.exclude`, as for [stats::lm()], [fitted()], [residuals()] and
#' [predict()] without `newdata` of the posterior samples and model averages
#' of the space have NA at the dropped rows.
#'
#' @param formula A two-sided formula `response ~ covariates`; `.` stands for
#'   all other columns of `data`. Transformations such as `log(y)` are allowed;
#'   interactions are not. Non-syntactic column names go in backquotes
#'   (`` y ~ `wind speed` ``) and name their covariate without them. `offset()`
#'   terms add to `offset`. Smooth terms are not written in the formula: every
#'   numeric covariate with enough distinct values may be a spline, its degrees
#'   of freedom chosen by the search from `degrees` (see `smooth`).
#' @param data A data frame without missing values in the columns used.
#' @param family The response family, as `glm()` takes it: a family object
#'   such as `binomial()`, a family function or its name. `gaussian()` with the
#'   identity link has a closed-form marginal likelihood; `binomial()`,
#'   `poisson()` and `gaussian()` with another link (any of "logit", "probit",
#'   "cloglog", "log", "identity", "inverse") get the integrated Laplace
#'   approximation. A binomial response is a 0/1, logical or factor vector (the
#'   first level failure), a two-column matrix of successes and failures, or
#'   proportions with `weights` as the numbers of trials.
#' @param degrees Increasing whole numbers starting 0, 1: the grid of degrees
#'   of freedom of the smooth covariates. Or a list of such grids named by
#'   covariate, giving those covariates grids of their own, with at most one
#'   unnamed grid for the others (0:4 without one), e.g.
#'   `list(0:4, x1 = c(0:4, 6, 8))`; the space then holds the product of the
#'   covariates' grids. With grids of their own the model priors treat each
#'   covariate by its own grid: an included covariate spreads its mass
#'   evenly over its own non-zero degrees (its own spline degrees under
#'   `"dep.linear"`), and one whose own grid is 0:1 counts as linear-only
#'   (see [model_priors]). The largest must be below
#'   `basis_dim + 1`. The default 0:4 keeps the space small (5^p models for p
#'   smooth covariates) and serves gently curved effects; a curve with
#'   several bends needs more. On a simulated effect of about 8 degrees of
#'   freedom (a bimodal bump, n = 400, four covariates), the default put all
#'   posterior mass on 4 degrees, with a model-averaged curve off the truth
#'   by RMSE 0.92 and 95% pointwise bands covering it at 42% of the points;
#'   `degrees = c(0:4, 6, 8)` (2401 instead of 625 models) chose 8 degrees,
#'   RMSE 0.34 and coverage 98%. A grid up to d needs `basis_dim` of at
#'   least d (the default 10 allows up to 10). Without `degrees` the grid
#'   adapts to the data (see `grow`). The searches warn, and print and
#'   summary of their result note, when the top degree of a covariate's
#'   final grid binds: it holds more than half of the covariate's posterior
#'   mass, more than twice the mass of the next lower degree, and the next
#'   degree up would hold more than 10 times its mass.
#' @param basis_dim Number of columns of each spline basis (the number of cubic
#'   B-splines minus two).
#' @param smooth Which covariates may be smooth: `NULL` or `TRUE` for every
#'   numeric covariate with enough distinct values, `FALSE` for none, or a
#'   character vector of covariate names.
#' @param g_prior Prior on g. Normal responses: `NULL` or `"hyper-g/n"` (the
#'   default, a = 4) or `"hyper-g"` (a = 4), also as `prior_hypergn(4, n)` and
#'   `prior_hyperg(4)`. Generalised responses: any of [prior_hyperg()],
#'   [prior_hypergn()], [prior_invgamma()], [prior_custom()]; by default
#'   `prior_hypergn(4, n)` with n the number of observations.
#' @param weights Optional positive prior weights. For a normal response the
#'   error variance of row i is sigma^2 / `weights[i]`; the covariates are
#'   centred at their weighted means and the spline bases built in the
#'   weighted inner product, and the log marginal likelihood leaves out the
#'   term 0.5 sum(log(weights)) that all models share. For binomial
#'   proportions the numbers of trials. Like `subset`, evaluated in `data`
#'   first (`weights = trials` takes the column `trials`), then where the call
#'   was made.
#' @param offset Optional numeric vector of known terms of the linear
#'   predictor, evaluated in `data` first like `weights` (`offset =
#'   log(holders)`); for normal responses it is subtracted from the response.
#' @param phi Gaussian responses with a link other than identity: the known
#'   dispersion, by default the residual variance of the full linear model.
#'   Must be `NULL` for normal responses (their error variance is integrated
#'   out) and for binomial and Poisson ones (dispersion 1).
#' @param control Generalised models only: computation options from
#'   [glm_options()]; by default `glm_options()`, under which every model
#'   is evaluated in full (screening, `screen_margin`, is off).
#' @param subset Optional logical or index vector selecting rows of `data`,
#'   evaluated in `data` (as in [stats::lm()]).
#' @param na.action What to do with rows that have missing values in the
#'   columns the formula uses: `na.fail` (the default) stops with an error that
#'   names the columns, `na.omit` drops those rows, `na.exclude` drops them
#'   too and pads results at the data with NA in their place.
#' @param bayes_factor Normal responses: how the Bayes factor's integral over
#'   g is computed. `"integral"` (the default): a quadrature in log g accurate
#'   to about 1e-10 in log units at every n, at a cost that does not grow with
#'   n (under hyper-g the closed form through 2F1 where its series is short).
#'   `"laplace"`: the Laplace approximation in log g at every n (errors up to
#'   about 0.2 in log units), for comparisons with software that uses it.
#'   Either way a response that a model fits exactly (1 - R2 below 1e-12,
#'   which the cross-products cannot tell from 0) is evaluated at
#'   1 - R2 = 1e-12: such models get very large Bayes factors, and the one
#'   with the fewest covariates the most, as in the limit of vanishing noise.
#'   A space saved by an earlier version that did not record this choice is
#'   evaluated as that version did (hyper-g through 2F1; hyper-g/n by
#'   quadrature for n <= 99 and the Laplace approximation beyond), and the
#'   first function to read it in a session says so in a message.
#' @param factors How factors enter: `"grouped"` (the default), each factor as
#'   one covariate whose contrast columns enter together; `"indicators"`, each
#'   level indicator as a covariate of its own.
#' @param grow Whether the searches grow the grids of the covariates whose top
#'   degree binds. By default (`NULL`) the default grid grows and a grid
#'   given in `degrees` stays as given; `TRUE` grows a given grid too,
#'   `FALSE` never grows. After a search of the space ([search_exhaustive()]
#'   or [search_stochastic()]), each covariate whose top degree binds (more
#'   than half of its posterior mass, more than twice the mass of its next
#'   lower degree, and less than four times what the next degree up would
#'   hold: the best 20 models at the top degree are evaluated with the
#'   covariate one degree up) gets a grid of its own with one more degree, two
#'   above its top (0:4, then c(0:4, 6), c(0:4, 6, 8), ...) or the largest
#'   `basis_dim` allows, and the search goes on over the grown space, until
#'   no top degree binds. Growth stops after 3 rounds, where a round would
#'   make the space more than 8 times as large as the space the search
#'   started from (the covariates whose top degree holds the most mass grow
#'   first), or where the basis leaves no room. The warning on the top
#'   degree fires where a final grid binds and the next degree up would
#'   hold more than 10 times the mass of the top one, and says why growth
#'   stopped. On 100 simulated data sets (n = 200, five covariates), a fixed
#'   grid 0:4 drew the warning for sin(pi x), which it fits (95% bands
#'   covering 0.95 of the truth), in 1 and for sin(2 pi x), which it does not
#'   (0.41), in all 100; the default grid grew for sin(2 pi x) to
#'   c(0:4, 6, 8) (bands covering 0.95) and drew no warning, for 1.7 times
#'   the models. The model priors treat each covariate by its grown grid
#'   as by a grid of its own (see [model_priors]). A search that prints its
#'   progress gives the cost of each round in a message before it runs.
#'   The exhaustive search evaluates only the models a round adds while the
#'   space has at most 2^22 models and no screening applies; the stochastic
#'   search runs its chains again over the grown space, from the best model
#'   found. The result records the grids it ended with (attribute `grown`,
#'   shown by its print), and [average_models()] given the space takes them.
#'   A search with a `checkpoint` does not grow the grid.
#' @return A model space, of class `c("quillmoor_normal_space",
#'   "quillmoor_space")` for a normal response and `c("quillmoor_glm_space",
#'   "quillmoor_space")` for a generalised one: a list with the native data
#'   list `data`, the `family`, the names of the covariates and the response,
#'   per-covariate information (`terms`, centring means `centres`, spline
#'   transforms `basis`), `degrees`, `basis_dim`, `n` and the `g_prior` (in
#'   both kinds of space one of the objects of [prior_hyperg()] and its
#'   siblings, names resolved); for
#'   generalised models also the computation options `computation`;
#'   the rows of `data` used (`rows`) and the number of rows dropped for
#'   missing values (`n_omitted`).
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' space
#'
#' # A logistic additive model
#' if (requireNamespace("MASS", quietly = TRUE)) {
#'   pima_space <- model_space(type ~ glu + bmi + age, data = MASS::Pima.tr,
#'                             family = binomial(), degrees = 0:3, basis_dim = 5,
#'                             control = glm_options(verbose = FALSE))
#'   print(pima_space)
#' }
#' @export
model_space <- function(formula, data, family = stats::gaussian(), degrees = 0:4,
                        basis_dim = 10, smooth = NULL, g_prior = NULL,
                        weights = NULL, offset = NULL, phi = NULL, control = NULL,
                        subset = NULL, na.action = stats::na.fail,
                        bayes_factor = c("integral", "laplace"),
                        factors = c("grouped", "indicators"), grow = NULL) {
  grow <- check_grow(grow, !missing(degrees))
  family <- resolve_family(family)
  basis_dim <- check_basis_dim(basis_dim)
  grids <- check_degrees_list(degrees, basis_dim)
  degrees <- grids$common
  # subset, weights and offset are looked up in `data` first, as by lm().
  env <- parent.frame()
  in_data <- function(expr) eval(expr, if (is.data.frame(data)) data, env)
  subset <- in_data(substitute(subset))
  weights <- in_data(substitute(weights))
  offset <- in_data(substitute(offset))
  frame <- space_frame(formula, data, subset, na.action)
  weights <- rows_of(weights, "weights", frame)
  offset <- rows_of(offset, "offset", frame)
  # offset() terms of the formula add to the `offset` argument.
  if (!is.null(frame$offset)) {
    offset <- if (is.null(offset)) frame$offset else offset + frame$offset
  }
  factors <- match_choice(factors, c("grouped", "indicators"), "factors")
  covariates <- expand_covariates(frame$terms, basis_dim, smooth, degrees, frame$n,
                                  factors)
  if (!is_normal_family(family)) {
    if (!missing(bayes_factor)) {
      arg_stop("bayes_factor", "applies to normal responses only; generalised ",
               "models integrate over g by Gauss-Hermite quadrature")
    }
    space <- glm_space(frame, covariates, family, degrees, basis_dim, g_prior,
                       weights, offset, phi, formula, control)
  } else {
    if (!is.null(control)) arg_stop("control", "applies to generalised models only")
    space <- normal_space(frame, covariates, family, degrees, basis_dim, g_prior,
                          weights, offset, phi, formula)
    if (!is.null(weights)) {
      space <- weight_normal_space(space, check_normal_weights(weights, frame$n))
    }
    space$data$bfMethod <- check_bayes_factor(bayes_factor)
    note_exact_fit(space)
  }
  space$rows <- frame$rows
  space$n_omitted <- frame$n_omitted
  # Row names of the data used, and under na.exclude where the rows with
  # missing values were, so that results at the data are padded with NA.
  space$row_names <- frame$row_names
  space$na_exclude <- frame$excluded
  space$few_values <- attr(covariates, "few_values")
  space <- set_covariate_grids(space, grids)
  space$grow <- grow
  space
}

# `degrees` of model_space(): one grid for every covariate, or a list of
# grids, named by covariate, with at most one unnamed grid as the default of
# the others (0:4 without one). Returns the common grid (the union of all),
# the default and the named grids, each checked as a grid of its own.
check_degrees_list <- function(degrees, basis_dim) {
  if (!is.list(degrees)) {
    degrees <- check_degrees(degrees, basis_dim)
    return(list(common = degrees, default = degrees, own = NULL))
  }
  nms <- names(degrees)
  if (is.null(nms)) nms <- rep("", length(degrees))
  unnamed <- !nzchar(nms) | is.na(nms)
  if (sum(unnamed) > 1L) {
    arg_stop("degrees", "as a list holds at most one unnamed grid (the default of the ",
             "covariates not named); it has ", sum(unnamed))
  }
  if (anyDuplicated(nms[!unnamed])) {
    arg_stop("degrees", "names a covariate twice: ",
             paste(unique(nms[!unnamed][duplicated(nms[!unnamed])]), collapse = ", "))
  }
  default <- if (any(unnamed)) degrees[[which(unnamed)]] else 0:4
  default <- check_degrees(default, basis_dim)
  own <- lapply(nms[!unnamed], function(v) {
    tryCatch(check_degrees(degrees[[v]], basis_dim), error = function(e) {
      arg_stop("degrees", "has an invalid grid for ", v, ": ", conditionMessage(e))
    })
  })
  names(own) <- nms[!unnamed]
  common <- sort(unique(c(default, unlist(own, use.names = FALSE))))
  list(common = as.integer(common), default = default, own = own)
}

# Gives the space its grids per covariate ("covDegrees" of its data, and
# `covariate_degrees` for print) from check_degrees_list(); a space whose
# covariates all take the common grid stays without them.
set_covariate_grids <- function(space, grids) {
  if (is.null(grids$own)) return(space)
  covs <- space$covariates
  unknown <- setdiff(names(grids$own), covs)
  if (length(unknown)) {
    arg_stop("degrees", "names ", paste(unknown, collapse = ", "), ", not a covariate of ",
             "the space (covariates: ", paste(covs, collapse = ", "), ")")
  }
  smooth <- space$data$continuous %in% TRUE
  linear_only <- names(grids$own)[!smooth[match(names(grids$own), covs)] &
                                    vapply(grids$own, max, 1) > 1]
  if (length(linear_only)) {
    arg_stop("degrees", "gives a spline grid to ", paste(linear_only, collapse = ", "),
             ", which cannot be smooth (a factor, 0/1 or few distinct values)")
  }
  per <- lapply(seq_along(covs), function(j) {
    if (!smooth[j]) return(0:1)
    g <- grids$own[[covs[j]]]
    if (is.null(g)) grids$default else g
  })
  names(per) <- covs
  same <- vapply(seq_along(covs), function(j) !smooth[j] || identical(per[[j]], grids$common),
                 TRUE)
  if (all(same)) return(space)
  space$data$covDegrees <- unname(lapply(per, as.numeric))
  space$covariate_degrees <- per
  space
}

# A per-row argument (offset, weights) given for every row of `data`, cut to
# the rows the space uses.
rows_of <- function(x, arg, frame) {
  if (is.null(x)) {
    return(NULL)
  }
  if (!is.numeric(x) || !is.null(dim(x)) || length(x) != frame$n_data) {
    arg_stop(arg, "must be a finite numeric vector of length nrow(data) = ", frame$n_data)
  }
  x[frame$rows]
}

# Rows of `data` selected by `subset`, as an increasing index vector.
subset_rows <- function(subset, n_data) {
  if (is.null(subset)) {
    return(seq_len(n_data))
  }
  if (is.logical(subset)) {
    if (length(subset) != n_data) {
      arg_stop("subset", "is a logical vector of length ", length(subset),
               "; it must have one value per row of `data` (", n_data, ")")
    }
    return(which(subset %in% TRUE))
  }
  if (is.numeric(subset) && !anyNA(subset) && all(is_whole(subset)) &&
      all(subset >= 1 & subset <= n_data)) {
    return(sort(unique(as.integer(subset))))
  }
  arg_stop("subset", "must be a logical vector or row numbers from 1 to nrow(data) = ",
           n_data)
}

# "fail", "omit" or "exclude" from an na.action function or its name.
resolve_na_action <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1L) {
    na.action <- switch(na.action, na.fail = stats::na.fail, na.omit = stats::na.omit,
                        na.exclude = stats::na.exclude, na.action)
  }
  if (identical(na.action, stats::na.fail)) return("fail")
  if (identical(na.action, stats::na.omit)) return("omit")
  if (identical(na.action, stats::na.exclude)) return("exclude")
  arg_stop("na.action", "must be na.fail (stop on missing values), na.omit ",
           "(drop the rows that have them) or na.exclude (drop them, and pad ",
           "fitted values, residuals and predictions at the data with NA there)")
}

# The response and one entry per right-hand-side term, evaluated on the rows
# of `data` that `subset` and `na.action` leave.
space_frame <- function(formula, data, subset = NULL, na.action = stats::na.fail) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    arg_stop("formula", "must be a two-sided formula such as y ~ a + b")
  }
  if (!is.data.frame(data)) {
    arg_stop("data", "must be a data frame")
  }
  if (nrow(data) == 0L) {
    arg_stop("data", "has no rows")
  }
  na_action <- resolve_na_action(na.action)
  check_smooth_calls(labels_of(formula[[3L]]))
  vars <- setdiff(all.vars(formula), ".")
  unknown <- setdiff(vars, names(data))
  if (length(unknown)) {
    arg_stop("formula", "uses unknown column(s) ", quote_names(unknown), " (not in `data`)")
  }
  tt <- stats::terms(formula, data = data)
  if (any(attr(tt, "order") > 1L)) {
    arg_stop("formula", "has interactions, which are not supported; give each ",
             "covariate as one term")
  }
  check_smooth_calls(attr(tt, "term.labels"))
  if (attr(tt, "intercept") == 0L) {
    arg_stop("formula", "removes the intercept, which is always included; drop '- 1' ",
             "or '+ 0'")
  }
  labels <- attr(tt, "term.labels")
  if (length(labels) == 0L) {
    arg_stop("formula", "has no covariates on the right-hand side")
  }
  response_vars <- all.vars(formula[[2L]])
  uses_response <- vapply(labels, function(lab) {
    any(all.vars(str2lang(lab)) %in% response_vars)
  }, logical(1))
  if (any(uses_response)) {
    arg_stop("formula", "uses the response's variable(s) ", quote_names(response_vars),
             " on the right-hand side (term(s) ", quote_names(labels[uses_response]),
             "); a covariate cannot be the response")
  }
  n_data <- nrow(data)
  rows <- subset_rows(subset, n_data)
  if (length(rows) == 0L) {
    arg_stop("subset", "selects no rows of `data`")
  }
  used <- unique(c(response_vars, all.vars(stats::delete.response(tt))))
  # Every row in order: the data as they are, without copying each column
  # (twice) into a subset that is all of it.
  all_rows <- length(rows) == n_data && identical(rows, seq_len(n_data))
  columns <- if (all_rows) data[used] else data[rows, used, drop = FALSE]
  # One pass over each column that allocates nothing; the rows with missing
  # values are marked only when there are some.
  with_na <- used[vapply(columns, anyNA, logical(1), USE.NAMES = FALSE)]
  n_omitted <- 0L
  rows_before_na <- rows
  if (length(with_na)) {
    has_na <- vapply(columns, function(v) {
      if (is.matrix(v)) rowSums(is.na(v)) > 0 else is.na(v)
    }, logical(length(rows)))
    has_na <- matrix(has_na, nrow = length(rows), dimnames = list(NULL, used))
    if (na_action == "fail") {
      arg_stop("data", "has missing values in column(s) ", quote_names(with_na),
               "; remove or impute them first, e.g. data[complete.cases(data[c(",
               paste0('"', with_na, '"', collapse = ", "), ")]), ], ",
               "or pass na.action = na.omit")
    }
    drop <- rowSums(has_na) > 0
    n_omitted <- sum(drop)
    rows <- rows[!drop]
    if (length(rows) == 0L) {
      arg_stop("data", "has no rows without missing values in column(s) ",
               quote_names(with_na))
    }
  }
  all_rows <- all_rows && length(rows) == n_data
  mf <- stats::model.frame(tt, if (all_rows) data else data[rows, , drop = FALSE],
                           na.action = stats::na.pass)
  response_name <- paste(deparse(formula[[2L]]), collapse = " ")
  # The column of the model frame of each term, by position: its names drop
  # the backquotes of non-syntactic names such as `wind speed`, the term
  # labels keep them.
  factors <- attr(tt, "factors")
  columns <- vapply(labels, function(lab) which(factors[, lab] > 0)[1L], integer(1))
  terms <- lapply(columns, function(k) mf[[k]])
  names(terms) <- names(mf)[columns]
  attr(terms, "labels") <- labels
  offset <- stats::model.offset(mf)
  if (!is.null(offset)) {
    if (!is.numeric(offset) || any(!is.finite(offset))) {
      arg_stop("formula", "has an offset() term with missing or non-finite values")
    }
    offset <- as.numeric(offset)
  }
  list(response = stats::model.response(mf), response_name = response_name,
       terms = terms, offset = offset, n = nrow(mf), rows = rows, n_data = n_data,
       n_omitted = as.integer(n_omitted), row_names = row.names(data)[rows],
       excluded = if (na_action == "exclude" && n_omitted > 0L) {
         list(kept = match(rows, rows_before_na),
              row_names = row.names(data)[rows_before_na])
       })
}

# The terms of the right-hand side of a formula as written, split at `+`.
labels_of <- function(rhs) {
  if (is.call(rhs) && identical(rhs[[1L]], as.name("+"))) {
    return(unlist(lapply(as.list(rhs)[-1L], labels_of)))
  }
  paste(deparse(rhs), collapse = " ")
}

# Smooth-term constructors of other modelling code have no meaning here:
# each covariate's smoothness is chosen by the model search.
check_smooth_calls <- function(labels) {
  smooth_fun <- vapply(labels, function(lab) {
    e <- tryCatch(str2lang(lab), error = function(e) NULL)
    is.call(e) && is.name(e[[1L]]) && as.character(e[[1L]]) %in% c("s", "te", "ti", "t2")
  }, logical(1))
  if (any(smooth_fun)) {
    arg_stop("formula", "has the term(s) ", quote_names(labels[smooth_fun]), "; write ",
             "covariates plainly (y ~ x + z): every numeric covariate with enough ",
             "distinct values may enter as a spline, its degrees of freedom chosen by ",
             "the search from `degrees`, with `basis_dim` basis functions; `smooth` ",
             "limits which covariates may be smooth")
  }
  invisible(labels)
}

# Turns the right-hand-side terms into covariates: numeric and logical terms
# give one covariate each. A factor with k levels is one grouped covariate
# whose x is an n x (k - 1) matrix of contrasts (treatment for factors,
# polynomial for ordered ones), or, with `factors = "indicators"`, k - 1
# separate indicator covariates.
expand_covariates <- function(terms, basis_dim, smooth, degrees = 0:1,
                              n = length(terms[[1L]]), factors = "grouped") {
  out <- list()
  labels <- attr(terms, "labels")
  if (is.null(labels)) labels <- names(terms)
  for (i in seq_along(terms)) {
    # `lab` names the covariate; `expr` is the term as R parses it again.
    lab <- names(terms)[i]
    expr <- labels[i]
    v <- terms[[i]]
    if (is.matrix(v) && ncol(v) > 1L) {
      arg_stop("formula", "has term '", lab, "' with ", ncol(v),
               " columns; enter each covariate as one term")
    }
    if (is.matrix(v)) v <- v[, 1L]
    if (is.character(v) || is.factor(v)) {
      ordered <- is.ordered(v)
      f <- droplevels(if (is.factor(v)) v else factor(v))
      lev <- levels(f)
      if (length(lev) < 2L) {
        arg_stop("data", "has factor covariate '", lab, "' with a single level")
      }
      # A factor's k - 1 columns fit single observations when there is about
      # one row per level.
      if (length(lev) > n / 2) {
        arg_stop("data", "has factor covariate '", lab, "' with ", length(lev),
                 " levels for ", n, " rows; its k - 1 contrast columns need at least ",
                 "two rows per level on average (at most ", floor(n / 2),
                 " levels). Is it an identifier?")
      }
      if (identical(factors, "grouped")) {
        out[[length(out) + 1L]] <- factor_covariate(f, lab, expr, ordered)
      } else {
        for (l in lev[-1L]) {
          out[[length(out) + 1L]] <- list(name = paste0(lab, ".", l), term = expr,
                                           type = "factor", level = l, levels = lev,
                                           x = as.numeric(f == l), eligible = FALSE)
        }
      }
    } else if (is.logical(v) || is.numeric(v)) {
      type <- if (is.logical(v)) "logical" else "numeric"
      x <- as.numeric(v)
      r <- finite_range(x)
      if (is.null(r)) {
        arg_stop("data", "has non-finite values in covariate '", lab, "'")
      }
      n_distinct <- count_distinct(x, basis_dim + 2L)
      if (n_distinct < 2L) {
        arg_stop("data", "has a constant covariate '", lab, "'")
      }
      check_scale(x, paste0("covariate '", lab, "'"), range = r)
      out[[length(out) + 1L]] <- list(name = lab, term = expr, type = type,
                                       level = NA_character_, x = x,
                                       eligible = type == "numeric" &&
                                         n_distinct > basis_dim + 2L,
                                       n_distinct = n_distinct)
    } else {
      arg_stop("data", "has covariate '", lab, "' of class ", class(v)[1L],
               "; use numeric, logical, factor or character columns")
    }
  }
  names(out) <- vapply(out, `[[`, "", "name")
  dup <- unique(names(out)[duplicated(names(out))])
  if (length(dup)) {
    arg_stop("formula", "gives covariate name(s) ", quote_names(dup), " more than once")
  }
  columns <- unlist(lapply(out, covariate_columns), use.names = FALSE)
  dup <- unique(columns[duplicated(columns)])
  if (length(dup)) {
    arg_stop("formula", "gives coefficient name(s) ", quote_names(dup), " twice (a ",
             "factor's contrast columns are named factor.level); rename a covariate")
  }
  clash <- intersect(names(out), reserved_names)
  if (length(clash)) {
    arg_stop("formula", "gives covariate name(s) ", quote_names(clash),
             ", reserved for columns of the models tables; rename them")
  }

  smooth_flags <- resolve_smooth(smooth, out, basis_dim)
  for (j in seq_along(out)) out[[j]]$smooth <- smooth_flags[j]
  few <- few_values_covariates(out, smooth, degrees)
  if (length(few)) {
    message(sprintf(paste0("Linear-only covariate%s (at most basis_dim + 2 = %d distinct ",
                           "values, a smooth one needs more): %s"),
                    if (length(few) > 1L) "s" else "", basis_dim + 2L,
                    paste(few, collapse = ", ")))
  }
  attr(out, "few_values") <- few
  out
}

# The number of distinct values of x, exact up to `cap`; above it, some
# number larger than `cap`. Continuous data show more than `cap` values in
# their first rows, so the pass over all of them (a hash of every value,
# the bulk of model_space() at n = 1e6) is left for those that do not.
count_distinct <- function(x, cap, head = 4096L) {
  if (length(x) > head) {
    k <- length(unique(x[seq_len(head)]))
    if (k > cap) return(k)
  }
  length(unique(x))
}

# One grouped covariate of a factor f: its contrasts (R's defaults, treatment
# for a factor and orthogonal polynomials for an ordered one), the n x (k - 1)
# matrix of their rows, and the level codes of the data.
factor_covariate <- function(f, lab, expr, ordered) {
  lev <- levels(f)
  k <- length(lev)
  contrasts <- if (ordered) stats::contr.poly(k) else stats::contr.treatment(k)
  suffix <- if (ordered) colnames(contrasts) else paste0(".", lev[-1L])
  # contr.poly names its columns .L, .Q, .C, ^4, ...
  dimnames(contrasts) <- list(lev, paste0(lab, suffix))
  codes <- as.integer(f)
  x <- contrasts[codes, , drop = FALSE]
  rownames(x) <- NULL
  list(name = lab, term = expr, type = if (ordered) "ordered" else "factor",
       level = NA_character_, levels = lev, contrasts = contrasts, codes = codes,
       x = x, eligible = FALSE, grouped = TRUE)
}

# The names of the columns of X a covariate owns: its own name, or a grouped
# factor's contrast columns.
covariate_columns <- function(cv) {
  if (is.matrix(cv$x)) colnames(cv$x) else cv$name
}

# Numeric covariates with more than two values that are not smooth for want
# of distinct values, when smoothness was left to the data and the grid has
# spline degrees.
few_values_covariates <- function(covariates, smooth, degrees) {
  if (!(is.null(smooth) || isTRUE(smooth)) || max(degrees) < 2L) {
    return(character(0))
  }
  # Two-valued numeric covariates (0/1 codes) are left out: they are linear
  # whatever the basis.
  few <- vapply(covariates, function(cv) {
    cv$type == "numeric" && !cv$eligible && cv$n_distinct > 2L
  }, logical(1))
  names(covariates)[few]
}

# The smallest and the largest of the numbers x, or NULL when one of them is
# missing or infinite: min() and max() pass over x without allocating, and
# NA, NaN and the infinities reach their results.
finite_range <- function(x) {
  r <- c(min(x), max(x))
  if (all(is.finite(r))) r
}

# Values whose sums of squares and differences stay well within doubles: not
# beyond 1e100 in magnitude, and a spread not lost in rounding. `range`, the
# smallest and the largest value of x, gives both (the largest magnitude is
# that of one of them).
check_scale <- function(x, what, arg = "data", range = c(min(x), max(x))) {
  scale <- max(abs(range))
  spread <- range[2L] - range[1L]
  if (scale > 1e100) {
    arg_stop(arg, "has ", what, " with values up to ", format(scale, digits = 3),
             "; values beyond 1e100 in magnitude overflow the cross-products: rescale it")
  }
  if (spread > 0 && (spread < 1e-100 || spread < 1e-8 * scale)) {
    arg_stop(arg, "has ", what, " whose values differ by at most ",
             format(spread, digits = 3), " around ", format(scale, digits = 3),
             ": numerically constant; subtract a typical value or rescale it ",
             "(a spread of at least 1e-8 times the largest value, and 1e-100, is needed)")
  }
  invisible(x)
}

resolve_smooth <- function(smooth, covariates, basis_dim) {
  eligible <- vapply(covariates, `[[`, TRUE, "eligible")
  if (is.null(smooth) || isTRUE(smooth)) {
    return(eligible)
  }
  if (isFALSE(smooth)) {
    return(rep(FALSE, length(covariates)))
  }
  if (!is.character(smooth)) {
    arg_stop("smooth", "must be NULL, TRUE, FALSE or a character vector of covariate names")
  }
  unknown <- setdiff(smooth, names(covariates))
  factors <- unique(vapply(covariates[vapply(covariates, `[[`, "", "type") %in%
                                        c("factor", "ordered")],
                           `[[`, "", "term"))
  if (any(unknown %in% factors)) {
    arg_stop("smooth", "names '", unknown[unknown %in% factors][1L], "', a factor; ",
             "factor covariates are linear-only")
  }
  if (length(unknown)) {
    arg_stop("smooth", "names unknown covariate(s) ", quote_names(unknown))
  }
  for (s in smooth) {
    cv <- covariates[[s]]
    if (cv$type != "numeric") {
      arg_stop("smooth", "names '", s, "', a ", cv$type, " covariate; only numeric ",
               "covariates may be smooth")
    }
    if (!cv$eligible) {
      arg_stop("smooth", "names '", s, "', which has only ", cv$n_distinct,
               " distinct values; a ",
               "smooth covariate needs more than basis_dim + 2 = ", basis_dim + 2L)
    }
  }
  names(covariates) %in% smooth
}

normal_space <- function(frame, covariates, family, degrees, basis_dim, g_prior,
                         weights, offset, phi, formula) {
  if (!is.null(weights)) weights <- check_normal_weights(weights, frame$n)
  if (!is.null(phi)) {
    arg_stop("phi", "(a fixed dispersion) applies to generalised models only; the ",
             "normal closed form integrates the error variance out")
  }
  g_prior <- resolve_g_prior(g_prior, frame$n, normal = TRUE)
  y <- frame$response
  n <- frame$n
  if (!is.numeric(y) || !is.null(dim(y))) {
    arg_stop("formula", "has response '", frame$response_name,
             "', which must be a numeric vector for gaussian()")
  }
  r <- finite_range(y)
  if (is.null(r)) {
    arg_stop("formula", "has response '", frame$response_name, "' with non-finite values")
  }
  check_design_rows(n)
  if (!is.null(offset)) {
    if (!is.numeric(offset) || length(offset) != n || is.null(finite_range(offset))) {
      arg_stop("offset", "must be a finite numeric vector of length nrow(data) = ", n)
    }
    y <- y - offset
  }
  # The range of y as it goes to the native code: that of the response when
  # it is already that vector of doubles.
  if (!is.null(offset) || !is.double(y)) r <- NULL
  # Without the names the model frame gives it (the row names, which
  # as.numeric() would turn into a million strings at n = 1e6 only to drop).
  y <- as.numeric(unname(y))
  if (is.null(r)) r <- c(min(y), max(y))
  if (r[2L] == r[1L]) {
    arg_stop("formula", "has response '", frame$response_name, "', which is constant",
             if (!is.null(offset)) " after the offset", ": there is nothing to explain")
  }
  check_scale(y, paste0("response '", frame$response_name, "'"), arg = "formula", range = r)

  # With weights, X is centred at the weighted means and the bases are built
  # in the weighted inner product; weight_normal_space() then takes the data
  # into the transformed rows.
  design <- design_list(covariates, n, degrees, basis_dim, weights = weights)
  data <- c(list(y = y), design$data[c("X", "Z.list", "rho.list", "lambdas.list",
                                       "nObs", "nCovs", "dimSplineBasis", "continuous")],
            list(gPrior = normal_g_prior_name(g_prior, n), degrees = design$data$degrees),
            design$data["linearColumns"[!is.null(design$data$linearColumns)]])
  new_space("normal", data, family, formula, frame, covariates, design, degrees, basis_dim,
            g_prior, offset)
}

allowed_degrees <- function(space) {
  own <- space$data$covDegrees
  if (!is.null(own)) check_cov_degrees(own, space)
  lapply(seq_along(space$data$continuous), function(j) {
    if (!is.null(own) && !is.null(own[[j]])) return(as.integer(own[[j]]))
    if (space$data$continuous[j]) space$degrees else 0:1
  })
}

# Checks the grids per covariate of a space's data ("covDegrees"): a list of
# one vector per covariate (NULL: the common grid), each a subset of the
# common grid in its order that starts with 0, 1; 0, 1 alone for a covariate
# that may not be smooth.
check_cov_degrees <- function(own, space) {
  fail <- function(...) stop("\"covDegrees\" of the space's data ", ..., call. = FALSE)
  p <- length(space$data$continuous)
  if (!is.list(own) || length(own) != p) {
    fail("must be a list of one vector of degrees per covariate (", p, ")")
  }
  for (j in seq_len(p)) {
    g <- own[[j]]
    if (is.null(g)) next
    if (!is.numeric(g) || anyNA(g) || !all(g %in% space$degrees)) {
      fail("entry ", j, " holds a value that is not in \"degrees\"")
    }
    pos <- match(g, space$degrees)
    if (is.unsorted(pos, strictly = TRUE)) {
      fail("entry ", j, " must follow the order of \"degrees\" without repeats")
    }
    if (length(g) < 2 || g[1] != 0 || g[2] != 1) fail("entry ", j, " must start with 0, 1")
    if (!isTRUE(as.logical(space$data$continuous[j])) && length(g) != 2) {
      fail("entry ", j, " must be 0, 1: the covariate cannot be smooth")
    }
  }
  invisible(own)
}

# Number of models in the space.
space_size <- function(space) {
  prod(vapply(allowed_degrees(space), length, numeric(1)))
}

# All configurations of the space as an integer matrix, one model per row,
# the first covariate varying fastest.
enumerate_models <- function(space) {
  grid <- expand.grid(allowed_degrees(space), KEEP.OUT.ATTRS = FALSE)
  models <- as.matrix(grid)
  storage.mode(models) <- "integer"
  dimnames(models) <- list(NULL, space$covariates)
  models
}
