# Numerical options of the generalised-model computations and the
# Gauss-Hermite rule they integrate log g with.

# The rule costs time of order n^2 (0.8 s at 5,000 nodes, about 3 s at
# 10,000). Nodes and weights stay finite at every size; beyond a few hundred
# nodes the outermost weights underflow to 0 and those nodes add nothing.
max_gauss_hermite <- 10000L
gauss_hermite_hint <- "(the rule's cost grows with the square of the number of nodes)"

#' Gauss-Hermite quadrature rule
#'
#' Nodes and weights of the n-point Gauss-Hermite rule for the weight function
#' exp(-x^2): the sum of `weights * f(nodes)` equals the integral of
#' f(x) exp(-x^2) over the real line for every polynomial f of degree below
#' 2n. Computed by the Golub-Welsch method as implemented in
#' \code{\link[statmod]{gauss.quad}}: the nodes are the eigenvalues of the symmetric
#' tridiagonal Jacobi matrix of the Hermite polynomials, the weights sqrt(pi)
#' times the squared first components of its eigenvectors. From a few hundred
#' nodes on, the outermost weights underflow to 0.
#'
#' @param n Number of nodes, a whole number of at least 1.
#' @return A list with the numeric vectors `nodes` (increasing) and `weights`.
#' @examples
#' rule <- gauss_hermite(5)
#' sum(rule$weights)                  # sqrt(pi)
#' sum(rule$weights * rule$nodes^2)   # sqrt(pi) / 2
#' @export
gauss_hermite <- function(n) {
  n <- check_count(n, "n", min = 1, max = max_gauss_hermite, max_hint = gauss_hermite_hint)
  if (n == 1L) {
    return(list(nodes = 0, weights = sqrt(pi)))
  }
  rule <- statmod::gauss.quad(n, kind = "hermite")
  nodes <- rule$nodes
  weights <- rule$weights
  # The rule is symmetric: symmetrise away the rounding of the eigen solver.
  nodes <- (nodes - rev(nodes)) / 2
  weights <- (weights + rev(weights)) / 2
  if (n %% 2L == 1L) nodes[(n + 1L) / 2L] <- 0
  list(nodes = nodes, weights = weights)
}

#' Computation options of generalised models
#'
#' Options of the integrated Laplace approximation of the marginal likelihood
#' of generalised models: for every value of z = log(g) the coefficients are
#' integrated out by a Laplace approximation around their conditional mode,
#' and the resulting density of z is integrated by Gauss-Hermite quadrature
#' around its mode.
#'
#' By default (`integration = "profile"`) a model costs about one IWLS fit:
#' with the log-likelihood replaced by its quadratic expansion at one
#' conditional mode, the Laplace value is a closed-form function of z, and
#' the exact density of z at three values corrects it (see `integration`).
#' With `integration = "full"` the mode of z is found by Newton steps from
#' z = log(n) / 2 with the first derivative of the log density of z taken
#' analytically from the IWLS solution (implicit differentiation of the
#' conditional mode of the coefficients; the leverages give the trace terms)
#' and the curvature of a model with fixed weights, which also gives the
#' variance of the rule. When the steps do not converge, a derivative-free
#' minimiser and a numerical second derivative take over. A model thus costs
#' about 25 values of z, each warm-started from the nearest value already
#' solved, moved along the tangent of the conditional mode.
#'
#' @param n_gauss_hermite Number of Gauss-Hermite nodes in z; 1 gives the plain
#'   Laplace approximation in z. Fewer than 20 nodes lose accuracy on models
#'   whose density of z has a heavy right tail.
#' @param higher_order_correction Whether to multiply the Laplace approximation
#'   over the coefficients by its higher-order correction (the next term of
#'   its asymptotic expansion). With `information = "observed"` it is formed
#'   for every family and link from the third and fourth derivatives of the
#'   log-likelihood in the linear predictor; with `"expected"` from the
#'   third, fourth and sixth cumulants of the response, for the canonical
#'   links only (the binomial family with the logit link and the Poisson
#'   family with the log link; for the others it then has no effect). It is
#'   on by default: it removes most of the downward bias of the plain
#'   approximation at small n (about 0.01 log units per coefficient of a
#'   logistic model at n = 100). Where it would make the approximation
#'   negative (near separation, very few events) it is left out, with one
#'   warning per model.
#' @param information `"observed"` (the default): the Laplace approximation
#'   over the coefficients uses the observed information (the negative
#'   Hessian of the log posterior) at the conditional mode, and the
#'   correction covers every link. `"expected"`: the expected (Fisher)
#'   information of the IWLS fit, and the correction of the canonical links
#'   only, kept for comparison. The two agree for the canonical links up to
#'   the form of the correction; for the probit and complementary log-log
#'   links the expected information leaves a downward bias of up to about
#'   0.2 (probit) and 0.4 (cloglog) log units at n = 50 against brute-force
#'   integration, which `"observed"` removes.
#' @param integration How the density of z is integrated. `"profile"` (the
#'   default): one IWLS fit at a central z (repeated at the mode of z when
#'   that lies further than half a standard deviation away) replaces the
#'   log-likelihood by its quadratic expansion at the fitted mode, which
#'   makes the Laplace value a closed-form function of z (one generalised
#'   eigendecomposition of the prior precision of the linear coefficients
#'   against the posterior precision); the remainder between it and the
#'   exact density of z (with the information and correction chosen above)
#'   at the fit and at the mode plus and minus sqrt(3) standard deviations
#'   is interpolated by a quadratic, and the sum is integrated by the
#'   Gauss-Hermite rule. A model thus costs three or four values of z. It
#'   agrees with `"full"` to a few thousandths of a log unit on typical
#'   models. `"full"`: the exact density at every node of the rule, after
#'   Newton steps in z for its mode (about 25 values of z per model), kept
#'   as the reference. Screening (a finite `screen_margin`) always uses the
#'   full integration.
#' @param coefficient_quadrature Whether, where the expansion behind the
#'   higher-order correction is unreliable, the value over the coefficients at
#'   a value of z is computed by quadrature instead (with `information =
#'   "observed"` and the correction on; otherwise it has no effect). The
#'   expansion is taken as unreliable where the sum of the absolute values of
#'   the correction's three terms exceeds 0.1, which happens at small n (a
#'   complementary log-log model with a spline term at n = 50, where some rows
#'   with y = 1 lie where the log-likelihood is nearly flat, can miss the
#'   brute-force value by 0.2 log units with the correction). There, a product
#'   Gauss-Hermite rule of 3 to 5 points per coefficient in the coordinates
#'   standardised at the conditional mode (by the observed information)
#'   integrates the posterior of the coefficients, when such a rule costs at
#'   most 500,000 evaluations of an observation's log-likelihood (for
#'   instance 6 coefficients at n = 50 with 4 points each); larger models keep
#'   the corrected value. The rule is deterministic and draws no random
#'   numbers. With `integration = "profile"` it is applied at the three values
#'   of z where the exact density is computed, with `"full"` at every value.
#' @param verbose Whether the posterior sampler of a generalised model
#'   ([sample_posterior()], [average_models()]) shows its progress bar. The
#'   searches show theirs by their own `progress` argument, whatever this
#'   option says.
#' @param debug Whether to print diagnostic lines of every model evaluation.
#' @param screen_margin Screening in [search_exhaustive()]: `Inf` (the
#'   default) evaluates every model in full; a positive number of log units
#'   turns screening on, which is faster but can change the answer. Before
#'   the full integrated Laplace approximation of a model, a screening search
#'   forms a cheap one: the Laplace value of the quadratic model of the log
#'   density of z at the first Newton iterate (one IWLS fit at
#'   z = log(n) / 2), and again at each later iterate. When the cheap value
#'   plus the log prior lies more than `screen_margin` below a reference log
#'   posterior, the model keeps the cheap value, and its row of the
#'   attribute `diagnostics` has `screened` equal to 1. The reference is the
#'   full log posterior of the model with the best cheap value in a first
#'   pass of cheap values only: a hill climb from the null model (each step
#'   changing the degrees of one covariate) for an enumeration of the space,
#'   every row for given configurations. It depends on the space, the prior
#'   and the rows alone, so results are the same to the last bit however the
#'   search is split into ranges or spread over workers. The cheap value is
#'   not a bound of the full one: where the quadratic model is far from the
#'   density of z (counts with large means, binomials with many trials, near
#'   separation) it can lie tens of log units below the full value, and
#'   models that hold most of the posterior mass are then screened, whatever
#'   the margin. Use it only where a full search has shown the cheap values
#'   to be close (on a logistic space of 324 Bernoulli responses with 3 in 4
#'   models screened at a margin of 20, inclusion probabilities moved by
#'   less than 1e-9). [search_stochastic()], [log_marg_lik()] and the
#'   posterior sampler always compute the full value.
#' @return A list with the elements the native code reads: "verbose", "debug",
#'   "nGaussHermite", "gaussHermite" (a list of "nodes" and "weights"),
#'   "useOpenMP", "higherOrderCorrection", "screenMargin" and
#'   "observedInformation", "profileIntegration" and "coefficientQuadrature"
#'   (the searches add
#'   "screenReference").
#' @seealso [model_space()], whose `control` argument takes these options.
#' @examples
#' str(glm_options(n_gauss_hermite = 5))
#' @export
glm_options <- function(n_gauss_hermite = 20, higher_order_correction = TRUE,
                        verbose = interactive(), debug = FALSE, screen_margin = Inf,
                        information = c("observed", "expected"),
                        integration = c("profile", "full"),
                        coefficient_quadrature = TRUE) {
  n_gauss_hermite <- check_count(n_gauss_hermite, "n_gauss_hermite", min = 1,
                                 max = max_gauss_hermite, max_hint = gauss_hermite_hint)
  check_flag <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x)) {
      arg_stop(name, "must be TRUE or FALSE, not ", describe_value(x))
    }
    x
  }
  if (!is.numeric(screen_margin) || length(screen_margin) != 1L || is.na(screen_margin) ||
      !(screen_margin > 0)) {
    arg_stop("screen_margin", "must be a positive number of log units, or Inf to turn ",
             "screening off, not ", describe_value(screen_margin))
  }
  if (!is.character(information) || length(information) < 1L || anyNA(information) ||
      !information[1L] %in% c("observed", "expected")) {
    arg_stop("information", "must be \"observed\" or \"expected\", not ",
             describe_value(information))
  }
  information <- information[1L]
  if (!is.character(integration) || length(integration) < 1L || anyNA(integration) ||
      !integration[1L] %in% c("profile", "full")) {
    arg_stop("integration", "must be \"profile\" or \"full\", not ",
             describe_value(integration))
  }
  integration <- integration[1L]
  structure(list(
    verbose = check_flag(verbose, "verbose"),
    debug = check_flag(debug, "debug"),
    nGaussHermite = n_gauss_hermite,
    gaussHermite = gauss_hermite(n_gauss_hermite),
    useOpenMP = FALSE,
    higherOrderCorrection = check_flag(higher_order_correction, "higher_order_correction"),
    screenMargin = as.numeric(screen_margin),
    observedInformation = identical(information, "observed"),
    profileIntegration = identical(integration, "profile"),
    coefficientQuadrature = check_flag(coefficient_quadrature, "coefficient_quadrature")
  ), class = "quillmoor_glm_options")
}

check_glm_options <- function(control) {
  if (is.null(control)) {
    return(glm_options())
  }
  if (!inherits(control, "quillmoor_glm_options")) {
    arg_stop("control", "must be made by glm_options()")
  }
  control
}

# Whether the higher-order correction changes the value for this family
# object under these options: every link with the observed information, the
# canonical links of the binomial and Poisson families with the expected one.
correction_applies <- function(family, computation) {
  isTRUE(computation$observedInformation) ||
    (family$family == "binomial" && family$link == "logit") ||
    (family$family == "poisson" && family$link == "log")
}
