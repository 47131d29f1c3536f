// The base encodings a simple font may name, as glyph names by code (from 32,
// PDFDoc from 24; "-" is no glyph), and the character each of their glyph
// names stands for. Small capitals and old-style figures read as the letters
// and figures they show.

const table = (from, text) => {
  const names = new Array(256).fill(undefined);
  text.trim().split(/\s+/).forEach((n, i) => {
    if (n !== '-') names[from + i] = n;
  });
  return Object.freeze(names);
};

export const BASE_ENCODINGS = Object.freeze({
  StandardEncoding: table(
    32,
    `
      space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft parenright
      asterisk plus comma hyphen period slash zero one two three four five six seven eight nine colon
      semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
      bracketleft backslash bracketright asciicircum underscore quoteleft a b c d e f g h i j k l m n
      o p q r s t u v w x y z braceleft bar braceright asciitilde - - - - - - - - - - - - - - - - - -
      - - - - - - - - - - - - - - - - exclamdown cent sterling fraction yen florin section currency
      quotesingle quotedblleft guillemotleft guilsinglleft guilsinglright fi fl - endash dagger
      daggerdbl periodcentered - paragraph bullet quotesinglbase quotedblbase quotedblright
      guillemotright ellipsis perthousand - questiondown - grave acute circumflex tilde macron breve
      dotaccent dieresis - ring cedilla - hungarumlaut ogonek caron emdash - - - - - - - - - - - - - -
      - - AE - ordfeminine - - - - Lslash Oslash OE ordmasculine - - - - - ae - - - dotlessi - -
      lslash oslash oe germandbls - - - -
    `,
  ),
  MacRomanEncoding: table(
    32,
    `
      space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright
      asterisk plus comma hyphen period slash zero one two three four five six seven eight nine colon
      semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
      bracketleft backslash bracketright asciicircum underscore grave a b c d e f g h i j k l m n o p
      q r s t u v w x y z braceleft bar braceright asciitilde - Adieresis Aring Ccedilla Eacute Ntilde
      Odieresis Udieresis aacute agrave acircumflex adieresis atilde aring ccedilla eacute egrave
      ecircumflex edieresis iacute igrave icircumflex idieresis ntilde oacute ograve ocircumflex
      odieresis otilde uacute ugrave ucircumflex udieresis dagger degree cent sterling section bullet
      paragraph germandbls registered copyright trademark acute dieresis - AE Oslash - plusminus - -
      yen mu - - - - - ordfeminine ordmasculine - ae oslash questiondown exclamdown logicalnot -
      florin - - guillemotleft guillemotright ellipsis space Agrave Atilde Otilde OE oe endash emdash
      quotedblleft quotedblright quoteleft quoteright divide - ydieresis Ydieresis fraction currency
      guilsinglleft guilsinglright fi fl daggerdbl periodcentered quotesinglbase quotedblbase
      perthousand Acircumflex Ecircumflex Aacute Edieresis Egrave Iacute Icircumflex Idieresis Igrave
      Oacute Ocircumflex - Ograve Uacute Ucircumflex Ugrave dotlessi circumflex tilde macron breve
      dotaccent ring cedilla hungarumlaut ogonek caron
    `,
  ),
  MacExpertEncoding: table(
    32,
    `
      space exclamsmall Hungarumlautsmall centoldstyle dollaroldstyle dollarsuperior ampersandsmall
      Acutesmall parenleftsuperior parenrightsuperior twodotenleader onedotenleader comma hyphen
      period fraction zerooldstyle oneoldstyle twooldstyle threeoldstyle fouroldstyle fiveoldstyle
      sixoldstyle sevenoldstyle eightoldstyle nineoldstyle colon semicolon - threequartersemdash -
      questionsmall - - - - Ethsmall - - onequarter onehalf threequarters oneeighth threeeighths
      fiveeighths seveneighths onethird twothirds - - - - - - ff fi fl ffi ffl parenleftinferior -
      parenrightinferior Circumflexsmall hypheninferior Gravesmall Asmall Bsmall Csmall Dsmall Esmall
      Fsmall Gsmall Hsmall Ismall Jsmall Ksmall Lsmall Msmall Nsmall Osmall Psmall Qsmall Rsmall
      Ssmall Tsmall Usmall Vsmall Wsmall Xsmall Ysmall Zsmall colonmonetary onefitted rupiah
      Tildesmall - - asuperior centsuperior - - - - Aacutesmall Agravesmall Acircumflexsmall
      Adieresissmall Atildesmall Aringsmall Ccedillasmall Eacutesmall Egravesmall Ecircumflexsmall
      Edieresissmall Iacutesmall Igravesmall Icircumflexsmall Idieresissmall Ntildesmall Oacutesmall
      Ogravesmall Ocircumflexsmall Odieresissmall Otildesmall Uacutesmall Ugravesmall Ucircumflexsmall
      Udieresissmall - eightsuperior fourinferior threeinferior sixinferior eightinferior
      seveninferior Scaronsmall - centinferior twoinferior - Dieresissmall - Caronsmall osuperior
      fiveinferior - commainferior periodinferior Yacutesmall - dollarinferior - - Thornsmall -
      nineinferior zeroinferior Zcaronsmall AEsmall Oslashsmall questiondownsmall oneinferior
      Lslashsmall - - - - - - Cedillasmall - - - - - OEsmall figuredash hyphensuperior - - - -
      exclamdownsmall - Ydieresissmall - onesuperior twosuperior threesuperior foursuperior
      fivesuperior sixsuperior sevensuperior ninesuperior zerosuperior - esuperior rsuperior tsuperior
      - - isuperior ssuperior dsuperior - - - - - lsuperior Ogoneksmall Brevesmall Macronsmall
      bsuperior nsuperior msuperior commasuperior periodsuperior Dotaccentsmall Ringsmall - - - -
    `,
  ),
  PDFDocEncoding: table(
    24,
    `
      breve caron circumflex dotaccent hungarumlaut ogonek ring tilde space exclam quotedbl numbersign
      dollar percent ampersand quotesingle parenleft parenright asterisk plus comma hyphen period
      slash zero one two three four five six seven eight nine colon semicolon less equal greater
      question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash
      bracketright asciicircum underscore grave a b c d e f g h i j k l m n o p q r s t u v w x y z
      braceleft bar braceright asciitilde - bullet dagger daggerdbl ellipsis emdash endash florin
      fraction guilsinglleft guilsinglright minus perthousand quotedblbase quotedblleft quotedblright
      quoteleft quoteright quotesinglbase trademark fi fl Lslash OE Scaron Ydieresis Zcaron dotlessi
      lslash oe scaron zcaron - Euro exclamdown cent sterling currency yen brokenbar section dieresis
      copyright ordfeminine guillemotleft logicalnot - registered macron degree plusminus twosuperior
      threesuperior acute mu paragraph periodcentered cedilla onesuperior ordmasculine guillemotright
      onequarter onehalf threequarters questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring
      AE Ccedilla Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde
      Ograve Oacute Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex Udieresis
      Yacute Thorn germandbls agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave
      eacute ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute
      ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex udieresis yacute thorn
      ydieresis
    `,
  ),
});

/** Glyph name -> code point, for every glyph the base encodings and WinAnsi name. */
export const GLYPH_CODE_POINTS = new Map(
  `
    A:41 AE:c6 AEsmall:e6 Aacute:c1 Aacutesmall:e1 Abreve:102 Acircumflex:c2 Acircumflexsmall:e2
    Acutesmall:b4 Adieresis:c4 Adieresissmall:e4 Agrave:c0 Agravesmall:e0 Aogonek:104 Aring:c5
    Aringsmall:e5 Asmall:61 Atilde:c3 Atildesmall:e3 B:42 Brevesmall:2d8 Bsmall:62 C:43 Cacute:106
    Caronsmall:2c7 Ccaron:10c Ccedilla:c7 Ccedillasmall:e7 Cedillasmall:b8 Circumflexsmall:2c6
    Csmall:63 D:44 Dcaron:10e Delta:2206 Dieresissmall:a8 Dotaccentsmall:2d9 Dsmall:64 E:45
    Eacute:c9 Eacutesmall:e9 Ecaron:11a Ecircumflex:ca Ecircumflexsmall:ea Edieresis:cb
    Edieresissmall:eb Egrave:c8 Egravesmall:e8 Eng:14a Eogonek:118 Esmall:65 Eth:d0 Ethsmall:f0
    Euro:20ac F:46 Fsmall:66 G:47 Gamma:393 Gbreve:11e Gravesmall:60 Gsmall:67 H:48 Hsmall:68
    Hungarumlautsmall:2dd I:49 IJ:132 Iacute:cd Iacutesmall:ed Icircumflex:ce Icircumflexsmall:ee
    Idieresis:cf Idieresissmall:ef Idotaccent:130 Igrave:cc Igravesmall:ec Ismall:69 J:4a Jsmall:6a
    K:4b Ksmall:6b L:4c Lacute:139 Lambda:39b Lcaron:13d Lslash:141 Lslashsmall:142 Lsmall:6c M:4d
    Macronsmall:af Msmall:6d N:4e Nacute:143 Ncaron:147 Nsmall:6e Ntilde:d1 Ntildesmall:f1 O:4f
    OE:152 OEsmall:153 Oacute:d3 Oacutesmall:f3 Ocircumflex:d4 Ocircumflexsmall:f4 Odieresis:d6
    Odieresissmall:f6 Ogoneksmall:2db Ograve:d2 Ogravesmall:f2 Ohungarumlaut:150 Omega:2126
    Oslash:d8 Oslashsmall:f8 Osmall:6f Otilde:d5 Otildesmall:f5 P:50 Phi:3a6 Pi:3a0 Psi:3a8
    Psmall:70 Q:51 Qsmall:71 R:52 Racute:154 Rcaron:158 Ringsmall:2da Rsmall:72 S:53 Sacute:15a
    Scaron:160 Scaronsmall:161 Scedilla:15e Scommaaccent:218 Sigma:3a3 Ssmall:73 T:54 Tcaron:164
    Tcommaaccent:162 Theta:398 Thorn:de Thornsmall:fe Tildesmall:2dc Tsmall:74 U:55 Uacute:da
    Uacutesmall:fa Ucircumflex:db Ucircumflexsmall:fb Udieresis:dc Udieresissmall:fc Ugrave:d9
    Ugravesmall:f9 Uhungarumlaut:170 Upsilon:3a5 Uring:16e Usmall:75 V:56 Vsmall:76 W:57 Wsmall:77
    X:58 Xi:39e Xsmall:78 Y:59 Yacute:dd Yacutesmall:fd Ydieresis:178 Ydieresissmall:ff Ysmall:79
    Z:5a Zacute:179 Zcaron:17d Zcaronsmall:17e Zdotaccent:17b Zsmall:7a a:61 aacute:e1 abreve:103
    acircumflex:e2 acute:b4 adieresis:e4 ae:e6 agrave:e0 alpha:3b1 ampersand:26 ampersandsmall:26
    aogonek:105 approxequal:2248 aring:e5 asciicircum:5e asciitilde:7e asterisk:2a asuperior:61
    at:40 atilde:e3 b:62 backslash:5c bar:7c beta:3b2 braceleft:7b braceright:7d bracketleft:5b
    bracketright:5d breve:2d8 brokenbar:a6 bsuperior:62 bullet:2022 c:63 cacute:107 caron:2c7
    ccaron:10d ccedilla:e7 cedilla:b8 cent:a2 centinferior:a2 centoldstyle:a2 centsuperior:a2
    chi:3c7 circumflex:2c6 colon:3a colonmonetary:20a1 comma:2c commainferior:2c commasuperior:2c
    copyright:a9 currency:a4 d:64 dagger:2020 daggerdbl:2021 dcaron:10f degree:b0 delta:3b4
    dieresis:a8 divide:f7 dollar:24 dollarinferior:24 dollaroldstyle:24 dollarsuperior:24
    dotaccent:2d9 dotlessi:131 dsuperior:64 e:65 eacute:e9 ecaron:11b ecircumflex:ea edieresis:eb
    egrave:e8 eight:38 eightinferior:2088 eightoldstyle:38 eightsuperior:2078 ellipsis:2026
    emdash:2014 endash:2013 eng:14b eogonek:119 epsilon:3b5 equal:3d esuperior:65 eta:3b7 eth:f0
    exclam:21 exclamdown:a1 exclamdownsmall:a1 exclamsmall:21 f:66 ff:fb00 ffi:fb03 ffl:fb04 fi:fb01
    figuredash:2012 five:35 fiveeighths:215d fiveinferior:2085 fiveoldstyle:35 fivesuperior:2075
    fl:fb02 florin:192 four:34 fourinferior:2084 fouroldstyle:34 foursuperior:2074 fraction:2044
    g:67 gamma:3b3 gbreve:11f germandbls:df grave:60 greater:3e greaterequal:2265 guillemotleft:ab
    guillemotright:bb guilsinglleft:2039 guilsinglright:203a h:68 hungarumlaut:2dd hyphen:2d
    hypheninferior:2d hyphensuperior:2d i:69 iacute:ed icircumflex:ee idieresis:ef igrave:ec ij:133
    infinity:221e integral:222b iota:3b9 isuperior:69 j:6a k:6b kappa:3ba l:6c lacute:13a lambda:3bb
    lcaron:13e less:3c lessequal:2264 logicalnot:ac lozenge:25ca lslash:142 lsuperior:6c m:6d
    macron:af minus:2212 msuperior:6d mu:b5 multiply:d7 n:6e nacute:144 napostrophe:149 ncaron:148
    nine:39 nineinferior:2089 nineoldstyle:39 ninesuperior:2079 notequal:2260 nsuperior:207f
    ntilde:f1 nu:3bd numbersign:23 o:6f oacute:f3 ocircumflex:f4 odieresis:f6 oe:153 ogonek:2db
    ograve:f2 ohungarumlaut:151 omega:3c9 omicron:3bf one:31 onedotenleader:2024 oneeighth:215b
    onehalf:bd oneinferior:2081 oneoldstyle:31 onequarter:bc onesuperior:b9 onethird:2153
    ordfeminine:aa ordmasculine:ba oslash:f8 osuperior:6f otilde:f5 p:70 paragraph:b6 parenleft:28
    parenleftinferior:208d parenleftsuperior:207d parenright:29 parenrightinferior:208e
    parenrightsuperior:207e partialdiff:2202 percent:25 period:2e periodcentered:b7
    periodinferior:2e periodsuperior:2e perthousand:2030 phi:3c6 pi:3c0 plus:2b plusminus:b1
    product:220f psi:3c8 q:71 question:3f questiondown:bf questiondownsmall:bf questionsmall:3f
    quotedbl:22 quotedblbase:201e quotedblleft:201c quotedblright:201d quoteleft:2018
    quoteright:2019 quotesinglbase:201a quotesingle:27 r:72 racute:155 radical:221a rcaron:159
    registered:ae rho:3c1 ring:2da rsuperior:72 s:73 sacute:15b scaron:161 scedilla:15f
    scommaaccent:219 section:a7 semicolon:3b seven:37 seveneighths:215e seveninferior:2087
    sevenoldstyle:37 sevensuperior:2077 sigma:3c3 six:36 sixinferior:2086 sixoldstyle:36
    sixsuperior:2076 slash:2f space:20 ssuperior:73 sterling:a3 summation:2211 t:74 tau:3c4
    tcaron:165 tcommaaccent:163 theta:3b8 thorn:fe three:33 threeeighths:215c threeinferior:2083
    threeoldstyle:33 threequarters:be threesuperior:b3 tilde:2dc trademark:2122 tsuperior:74 two:32
    twodotenleader:2025 twoinferior:2082 twooldstyle:32 twosuperior:b2 twothirds:2154 u:75 uacute:fa
    ucircumflex:fb udieresis:fc ugrave:f9 uhungarumlaut:171 underscore:5f upsilon:3c5 uring:16f v:76
    w:77 x:78 xi:3be y:79 yacute:fd ydieresis:ff yen:a5 z:7a zacute:17a zcaron:17e zdotaccent:17c
    zero:30 zeroinferior:2080 zerooldstyle:30 zerosuperior:2070 zeta:3b6
  `
    .trim()
    .split(/\s+/)
    .map((p) => {
      const [name, hex] = p.split(':');
      return [name, parseInt(hex, 16)];
    }),
);

/** The names of a CFF program's standard strings, by string id (0 to 390). */
export const CFF_STANDARD_STRINGS = Object.freeze(
  `
    .notdef space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft
    parenright asterisk plus comma hyphen period slash zero one two three four five six seven eight
    nine colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V
    W X Y Z bracketleft backslash bracketright asciicircum underscore quoteleft a b c d e f g h i j
    k l m n o p q r s t u v w x y z braceleft bar braceright asciitilde exclamdown cent sterling
    fraction yen florin section currency quotesingle quotedblleft guillemotleft guilsinglleft
    guilsinglright fi fl endash dagger daggerdbl periodcentered paragraph bullet quotesinglbase
    quotedblbase quotedblright guillemotright ellipsis perthousand questiondown grave acute
    circumflex tilde macron breve dotaccent dieresis ring cedilla hungarumlaut ogonek caron emdash
    AE ordfeminine Lslash Oslash OE ordmasculine ae dotlessi lslash oslash oe germandbls onesuperior
    logicalnot mu trademark Eth onehalf plusminus Thorn onequarter divide brokenbar degree thorn
    threequarters twosuperior registered minus eth multiply threesuperior copyright Aacute
    Acircumflex Adieresis Agrave Aring Atilde Ccedilla Eacute Ecircumflex Edieresis Egrave Iacute
    Icircumflex Idieresis Igrave Ntilde Oacute Ocircumflex Odieresis Ograve Otilde Scaron Uacute
    Ucircumflex Udieresis Ugrave Yacute Ydieresis Zcaron aacute acircumflex adieresis agrave aring
    atilde ccedilla eacute ecircumflex edieresis egrave iacute icircumflex idieresis igrave ntilde
    oacute ocircumflex odieresis ograve otilde scaron uacute ucircumflex udieresis ugrave yacute
    ydieresis zcaron exclamsmall Hungarumlautsmall dollaroldstyle dollarsuperior ampersandsmall
    Acutesmall parenleftsuperior parenrightsuperior twodotenleader onedotenleader zerooldstyle
    oneoldstyle twooldstyle threeoldstyle fouroldstyle fiveoldstyle sixoldstyle sevenoldstyle
    eightoldstyle nineoldstyle commasuperior threequartersemdash periodsuperior questionsmall
    asuperior bsuperior centsuperior dsuperior esuperior isuperior lsuperior msuperior nsuperior
    osuperior rsuperior ssuperior tsuperior ff ffi ffl parenleftinferior parenrightinferior
    Circumflexsmall hyphensuperior Gravesmall Asmall Bsmall Csmall Dsmall Esmall Fsmall Gsmall
    Hsmall Ismall Jsmall Ksmall Lsmall Msmall Nsmall Osmall Psmall Qsmall Rsmall Ssmall Tsmall
    Usmall Vsmall Wsmall Xsmall Ysmall Zsmall colonmonetary onefitted rupiah Tildesmall
    exclamdownsmall centoldstyle Lslashsmall Scaronsmall Zcaronsmall Dieresissmall Brevesmall
    Caronsmall Dotaccentsmall Macronsmall figuredash hypheninferior Ogoneksmall Ringsmall
    Cedillasmall questiondownsmall oneeighth threeeighths fiveeighths seveneighths onethird
    twothirds zerosuperior foursuperior fivesuperior sixsuperior sevensuperior eightsuperior
    ninesuperior zeroinferior oneinferior twoinferior threeinferior fourinferior fiveinferior
    sixinferior seveninferior eightinferior nineinferior centinferior dollarinferior periodinferior
    commainferior Agravesmall Aacutesmall Acircumflexsmall Atildesmall Adieresissmall Aringsmall
    AEsmall Ccedillasmall Egravesmall Eacutesmall Ecircumflexsmall Edieresissmall Igravesmall
    Iacutesmall Icircumflexsmall Idieresissmall Ethsmall Ntildesmall Ogravesmall Oacutesmall
    Ocircumflexsmall Otildesmall Odieresissmall OEsmall Oslashsmall Ugravesmall Uacutesmall
    Ucircumflexsmall Udieresissmall Yacutesmall Thornsmall Ydieresissmall 001.000 001.001 001.002
    001.003 Black Bold Book Light Medium Regular Roman Semibold
  `
    .trim()
    .split(/\s+/),
);
